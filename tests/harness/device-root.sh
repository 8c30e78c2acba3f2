#!/usr/bin/env bash
# Runs a command inside a fresh, empty fake device root, so that the
# library's absolute device paths (/data/..., /system/..., /tmp/...) are real
# and the host's own /tmp, /data and environment are never touched.
#
#   device-root.sh [--bind DIR]... [--ro-bind DIR]... -- COMMAND [ARG]...
#
# Each DIR appears at its own path (the build folder writable, the sources
# read-only). VELTOCUST_INNER_EMULATOR, when set, is put in front of COMMAND
# inside the root (for example qemu-aarch64).
set -euo pipefail

if ! command -v bwrap >/dev/null 2>&1; then
  echo "device-root: bubblewrap (bwrap) is not installed, and every test runs inside a fake device root made with it." >&2
  echo "device-root: install Debian's package bubblewrap (apt-get install bubblewrap), then run the tests again." >&2
  exit 125
fi

args=(--die-with-parent --unshare-pid --unshare-ipc --unshare-uts --unshare-net)
args+=(--ro-bind /usr /usr)
# The top-level links of a merged /usr (or the real folders where there are none).
for top in /bin /sbin /lib /lib32 /lib64 /libx32; do
  if [ -L "$top" ]; then
    args+=(--symlink "$(readlink "$top")" "$top")
  elif [ -d "$top" ]; then
    args+=(--ro-bind "$top" "$top")
  fi
done
args+=(--ro-bind-try /etc/ld.so.cache /etc/ld.so.cache)
args+=(--proc /proc --dev /dev --tmpfs /tmp)
for dir in /data /system /vendor /odm /product /cust /cust_spec /vt_odm /vt_oem; do
  args+=(--dir "$dir")
done
# A mark the tests look for before they write anything at a device path.
args+=(--dir /run/veltocust-device-root)

while [ $# -gt 0 ]; do
  case "$1" in
    --bind|--ro-bind)
      [ $# -ge 2 ] || { echo "device-root: $1 needs a folder" >&2; exit 125; }
      folder=$(realpath "$2")
      args+=("$1" "$folder" "$folder")
      shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "device-root: no command given" >&2; exit 125; }

args+=(--unsetenv CUST_POLICY_DIRS --setenv VELTOCUST_DEVICE_ROOT 1 --chdir "$PWD")
inner=()
if [ -n "${VELTOCUST_INNER_EMULATOR:-}" ]; then
  read -r -a inner <<<"$VELTOCUST_INNER_EMULATOR"
fi
exec bwrap "${args[@]}" -- "${inner[@]}" "$@"
