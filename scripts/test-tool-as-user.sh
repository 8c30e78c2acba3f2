#!/usr/bin/env bash
# The tool's tests again, run as an ordinary user: a caller without root
# takes the other way through the sandbox (a user namespace of its own),
# and every test must pass or skip with its reason there too.
#
#   scripts/test-tool-as-user.sh [BUILD_DIR]   (default build/ci)
#
# As root it runs them as VELTOCUST_TEST_USER, or as the user veltocust-ci,
# made with a home of its own when missing; as any other user, as that
# user. The build must exist.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}
[ -f "$build/CTestTestfile.cmake" ] || { echo "no build in $build" >&2; exit 2; }
# The tests make their images, caches and reports here, and ctest writes
# its log.
writable=("$build/tests/tool" "$build/Testing")
mkdir -p "${writable[@]}"

if [ "$(id -u)" -ne 0 ]; then
  exec ctest --test-dir "$build" -R '^Tool' -j 8 --output-on-failure
fi

user=${VELTOCUST_TEST_USER:-veltocust-ci}
if ! id -u "$user" >/dev/null 2>&1; then
  useradd --create-home --shell /bin/sh "$user"
fi
home=$(getent passwd "$user" | cut -d: -f6)
[ -d "$home" ] || { echo "the user $user has no home ($home)" >&2; exit 2; }
chown -R "$user:" "${writable[@]}"
status=0
setpriv --reuid="$user" --regid="$user" --init-groups --reset-env -- \
  env HOME="$home" PATH="$PATH" ctest --test-dir "$build" -R '^Tool' -j 8 --output-on-failure || status=$?
chown -R 0:0 "${writable[@]}"
exit $status
