#!/usr/bin/env bash
# Builds the Debian package from build/, installs it on this machine (through apt-get, so its
# dependencies come too), and runs the installed program under Xvfb: the window shows and the
# first beats are heard from a null sink. CI runs this; it changes the machine it runs on.
set -euo pipefail
cd "$(dirname "$0")/.."
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/ravolin_*_amd64.deb | head -1)
# Debian's own checks of a package: any error fails the run, the rest is shown.
lintian_status=0
lintian --fail-on error "$deb" >build/lintian.txt 2>&1 || lintian_status=$?
grep -v 'running with root privileges' build/lintian.txt || true
[ "$lintian_status" -eq 0 ] || { echo "lintian found errors in $deb" >&2; exit 1; }
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=240 install -y -qq --no-install-recommends \
    "./$deb" >/dev/null
echo "installed $deb: $(dpkg-query -W -f='${Package} ${Version}' ravolin)"
test -x /usr/bin/ravolin
test -f /usr/share/applications/io.github.ravolin.Ravolin.desktop
test -f /usr/share/icons/hicolor/scalable/apps/io.github.ravolin.Ravolin.svg
test -f /usr/share/man/man1/ravolin.1.gz
test -f /usr/share/doc/ravolin/copyright
RAVOLIN_APP=/usr/bin/ravolin QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1024x768x24" build/tests/e2e_tests \
    --gtest_filter='EndToEndTest.LaunchAndStartAtEighty'
