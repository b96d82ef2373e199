#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Part of deb_test.sh, run as root in a mount namespace of its own: builds a
# throwaway root (an overlay whose lower layer is this machine's / and whose
# upper layer is a tmpfs), installs the packages there with apt, uses them,
# removes them, and checks that the upper layer holds nothing of theirs.
# Every mount goes with the namespace when this ends, however it ends.
#   deb_root.sh WORK_DIR PACKAGES_DIR CONSUMER_SOURCE_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work=$1 packages=$2 consumer=$3

fail() { echo "FAILED: $*" >&2; exit 1; }

layers="$work/layers"
mkdir -p "$layers"
mount -t tmpfs -o size=2g,mode=0755 zor-layers "$layers"
mkdir "$layers/upper" "$layers/work" "$layers/root"
root="$layers/root"
if ! mount -t overlay zor-root -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" "$root"; then
  echo "Skipped installing the packages: no overlay over / can be mounted here"
  exit 77
fi
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/tmp"
mount -t tmpfs tmpfs "$root/run"
mkdir "$root/tmp/packages" "$root/tmp/consumer"
cp "$packages"/*.deb "$root/tmp/packages/"
cp "$consumer"/* "$root/tmp/consumer/"
cp "$here/deb_inside.sh" "$root/tmp/"

# A fresh machine's environment: not this test's PATH, whose first python3
# may not be Debian's.
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 /bin/bash /tmp/deb_inside.sh </dev/null

# What the install and removal changed, as the upper layer holds it: apt's
# and dpkg's own records, logs and caches, and the loader's and man's caches
# may change; anything else (a file, a link, a deletion, a new folder) was
# left behind or taken away.
left=""
while IFS= read -r -d '' path; do
  relative="${path#"$layers/upper"}"
  case "$relative" in
    /var/lib/dpkg/* | /var/lib/apt/* | /var/cache/apt/* | /var/log/* | /var/cache/debconf/* | \
    /var/cache/man/* | /var/cache/ldconfig/* | /etc/ld.so.cache) continue ;;
  esac
  # Folders copied up on the way to a change are the lower layer's own.
  if [ -d "$path" ] && [ ! -L "$path" ] && [ -d "$relative" ]; then continue; fi
  left+="  $relative"$'\n'
done < <(find "$layers/upper" -mindepth 1 -print0)
[ -z "$left" ] || fail "apt remove left these changes behind:
$left"
echo "nothing left behind after apt remove"
