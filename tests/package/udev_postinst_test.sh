#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tools package's postinst against a stand-in udevadm on a PATH of its
# own: it applies the rule only where a udev daemon answers, and never fails
# the install.
#   udev_postinst_test.sh POSTINST
set -euo pipefail
postinst=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/none" "$work/fake"
cat >"$work/fake/udevadm" <<'EOF'
#!/bin/sh
echo "$*" >>"$UDEVADM_LOG"
case "$1 $2 $3" in
  "control --timeout=5 --ping") exit "$PING_STATUS" ;;
  trigger*) exit "$TRIGGER_STATUS" ;;
esac
exit 0
EOF
chmod +x "$work/fake/udevadm"

reload="control --reload"
trigger="trigger --subsystem-match=hidraw --action=change"
ping="control --timeout=5 --ping"
# name | udevadm's folder | ping's status | trigger's status | postinst's argument | the calls, ';' between
cases=(
  "no udevadm (a container)|none|0|0|configure|"
  "no daemon answers (a chroot)|fake|1|0|configure|$ping"
  "udev runs|fake|0|0|configure|$ping;$reload;$trigger"
  "the trigger fails|fake|0|1|configure|$ping;$reload;$trigger"
  "an aborted upgrade|fake|0|0|abort-upgrade|"
)
failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name folder ping_status trigger_status argument calls <<<"$entry"
  log="$work/log"
  : >"$log"
  status=0
  # Only the stand-in is on PATH: the script needs nothing else.
  env -i PATH="$work/$folder" UDEVADM_LOG="$log" PING_STATUS="$ping_status" TRIGGER_STATUS="$trigger_status" \
    /bin/sh "$postinst" "$argument" 1.0.0 >"$work/out" 2>&1 || status=$?
  made=$(paste -sd ';' "$log")
  if [ $status -ne 0 ] || [ "$made" != "$calls" ] || [ -s "$work/out" ]; then
    echo "FAILED: $name: exit $status, output '$(cat "$work/out")', calls '$made', expected '$calls'"
    failed=1
  else
    echo "ok: $name"
  fi
done
exit $failed
