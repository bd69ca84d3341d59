#!/usr/bin/env bash
# Builds the Debian package into build/ (as scripts/package.sh does), checks its version against
# the changelog and checks it with lintian, installs it on this machine, makes a database with
# the installed taruvio-admin, signs in to the installed program under
# Xvfb as a member of the group taruvio, checks that the installed tool follows the link to
# /etc/taruvio/taruvio.conf, reinstalls it, removes and purges it, and checks that the database
# and an administrator's taruvio.conf are still there, unchanged. Needs root; purges the package
# and removes what it made however it ends. Refuses a machine where Taruvio is installed or
# /var/lib/taruvio, /etc/taruvio or /usr/lib/taruvio exists, so that it never touches a real
# school's database or settings.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# A developer may build the package in a folder of their own.
BUILD_DIR="${TARUVIO_PACKAGE_BUILD_DIR:-$BUILD_DIR}"

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the package test installs a Debian package and needs root"
    exit 0
fi
if dpkg-query -W -f='${Status}' taruvio 2>/dev/null | grep -q 'installed'; then
    echo "The package test will not run where Taruvio is installed: dpkg -P taruvio first." >&2
    exit 1
fi
if [ -e /var/lib/taruvio ]; then
    echo "The package test will not run while /var/lib/taruvio exists (a database may be in it)." >&2
    exit 1
fi
if [ -e /etc/taruvio ] || [ -e /usr/lib/taruvio ]; then
    echo "The package test will not run while /etc/taruvio or /usr/lib/taruvio exists" \
        "(a school's taruvio.conf may be in it)." >&2
    exit 1
fi

install_packages "${TARUVIO_PACKAGES[@]}" "${TARUVIO_TEST_PACKAGES[@]}" \
    "${TARUVIO_PACKAGE_PACKAGES[@]}"
build_package
deb="$TARUVIO_DEB"
output_dir="$BUILD_DIR"

work="$(mktemp -d)"
chmod 755 "$work"
had_group=0
getent group taruvio >/dev/null && had_group=1
xvfb_pid=""
program_pid=""
cleanup() {
    set +e
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    dpkg -P taruvio >/dev/null 2>&1
    rm -rf /var/lib/taruvio /etc/taruvio /usr/lib/taruvio "$work"
    [ "$had_group" = 0 ] && getent group taruvio >/dev/null && delgroup --quiet --system taruvio
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${DISPLAY:-}" ] && [ -x /usr/bin/import ]; then
        /usr/bin/import -window root "$output_dir/package-test-failure.png" 2>/dev/null &&
            echo "screenshot: $output_dir/package-test-failure.png" >&2
    fi
    [ -s "$work/program.log" ] && echo "program output: $(cat "$work/program.log")" >&2
    echo "package: 0 passed, 1 failed"
    exit 1
}
check() { # check DESCRIPTION COMMAND...: fails with DESCRIPTION unless COMMAND succeeds
    local what="$1"
    shift
    "$@" || fail "$what"
}

echo "== lintian"
lintian --fail-on error "$deb" ||
    fail "lintian reports errors in $deb"

echo "== control fields"
depends="$(dpkg-deb -f "$deb" Depends)"
recommends="$(dpkg-deb -f "$deb" Recommends)"
for package in libqt6sql6-sqlite fonts-noto-cjk libsodium23 libmdb3; do
    [[ "$depends" =~ (^|, )$package( |,|$) ]] || fail "Depends does not name $package: $depends"
done
[[ "$recommends" == *fcitx5-frontend-qt6* ]] || fail "Recommends names no input method: $recommends"

echo "== the version, from the changelog"
version="$(sed -n '1s/^taruvio (\([^)]*\)).*/\1/p' "$TARUVIO_ROOT/packaging/changelog")"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
    fail "the package's version $(dpkg-deb -f "$deb" Version) is not the changelog's $version"
check "build/taruvio.deb is not the package just built" \
    test "$(readlink -f "$BUILD_DIR/taruvio.deb")" = "$(readlink -f "$deb")"

echo "== a taruvio.conf of the administrator's own beside the program stops the installation"
mkdir /usr/lib/taruvio
printf '[database]\nurl=postgresql://db.school.local/taruvio\nuser=clerk\n' \
    >/usr/lib/taruvio/taruvio.conf
own_sum="$(md5sum </usr/lib/taruvio/taruvio.conf)"
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 && fail "installed over /usr/lib/taruvio/taruvio.conf"
grep -q '不是本软件包装的链接' "$work/dpkg.log" ||
    fail "the refusal does not say why: $(cat "$work/dpkg.log")"
check "the refused installation changed /usr/lib/taruvio/taruvio.conf" \
    test "$(md5sum </usr/lib/taruvio/taruvio.conf)" = "$own_sum"
dpkg -P taruvio >/dev/null 2>&1 || true
rm /usr/lib/taruvio/taruvio.conf
rmdir /usr/lib/taruvio

echo "== install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" \
    >"$work/apt.log" 2>&1 || fail "cannot install $deb: $(cat "$work/apt.log")"
check "/usr/bin/taruvio is not the installed program" \
    test "$(readlink -f /usr/bin/taruvio)" = /usr/lib/taruvio/taruvio
check "/usr/bin/taruvio-admin is not the installed tool" \
    test "$(readlink -f /usr/bin/taruvio-admin)" = /usr/lib/taruvio/taruvio-admin
check "db5.mdb beside the program is no link to /var/lib/taruvio/db5.mdb" \
    test "$(readlink /usr/lib/taruvio/db5.mdb)" = /var/lib/taruvio/db5.mdb
check "installing made a database" test ! -e /var/lib/taruvio/db5.mdb
check "/var/lib/taruvio is not root:taruvio 2770" \
    test "$(stat -c '%U:%G %a' /var/lib/taruvio)" = "root:taruvio 2770"
check "taruvio.conf beside the program is no link to /etc/taruvio/taruvio.conf" \
    test "$(readlink /usr/lib/taruvio/taruvio.conf)" = /etc/taruvio/taruvio.conf
check "installing wrote /etc/taruvio/taruvio.conf" test ! -e /etc/taruvio/taruvio.conf
check "/etc/taruvio is not a directory root:root 755" \
    test "$(stat -c '%F %U:%G %a' /etc/taruvio)" = "directory root:root 755"

for program in taruvio taruvio-admin; do
    [ "$($program --version 2>&1)" = "$program $version" ] ||
        fail "the installed $program --version says $($program --version 2>&1), not $version"
    for pages in /usr/share/man/man1 /usr/share/man/zh_CN/man1; do
        check "$pages/$program.1.gz is not installed" test -s "$pages/$program.1.gz"
    done
done

echo "== a database made with the installed taruvio-admin"
user="verwalter"
password='Pa55-word'
(cd "$work" && taruvio-admin init) || fail "taruvio-admin init failed"
printf '%s\n' "$password" | taruvio-admin add-user --password-stdin "$user" ||
    fail "taruvio-admin add-user failed"
check "/var/lib/taruvio/db5.mdb is not a database of group taruvio, mode 660" \
    test "$(stat -c '%G %a' /var/lib/taruvio/db5.mdb)" = "taruvio 660"
(cd "$work" && taruvio-admin check >"$work/check.log" 2>&1) ||
    fail "taruvio-admin check on the file failed: $(cat "$work/check.log")"
check "init wrote beside the program" \
    test "$(ls -A /usr/lib/taruvio | LC_ALL=C sort | tr '\n' ' ')" = \
    "db5.mdb taruvio taruvio-admin taruvio-mdb-reader taruvio.conf "

echo "== the installed program, signed in as a member of the group"
source "$TARUVIO_ROOT/tests/e2e/x11.sh"
start_xvfb
mkdir -m 700 "$work/home" "$work/runtime"
chown nobody "$work/home" "$work/runtime"
# Started from the menu or the PATH, as an office account that belongs to the group taruvio.
(cd / && exec setpriv --reuid=nobody --regid=nogroup --groups=taruvio --reset-env \
    env DISPLAY="$DISPLAY" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" LC_ALL=C.UTF-8 \
    QT_QPA_PLATFORM=xcb /usr/bin/taruvio) >"$work/program.log" 2>&1 &
program_pid=$!
main="$(sign_in "$user" "$password")" || fail "cannot sign in to the installed program"
check "the program keeps no journal in /var/lib/taruvio" \
    test -e /var/lib/taruvio/db5.mdb-wal
check "the program wrote beside itself" test "$(ls -A /usr/lib/taruvio | wc -l)" = 5
for _ in $(seq 100); do
    compgen -G '/var/lib/taruvio/backups/db5-*.mdb' >/dev/null && break
    sleep 0.2
done
kill "$program_pid"
wait "$program_pid" 2>/dev/null || true
program_pid=""

echo "== a clerk saves, root restores a backup, the clerk goes on"
as_clerk() { # as_clerk COMMAND...: an office account of the group, as the program ran
    (cd / && exec setpriv --reuid=nobody --regid=nogroup --groups=taruvio --reset-env \
        env HOME="$work/home" LC_ALL=C.UTF-8 "$@")
}
backup="$(compgen -G '/var/lib/taruvio/backups/db5-*.mdb' | head -n 1)"
[ -n "$backup" ] || fail "the clerk's sign-in made no backup in /var/lib/taruvio/backups"
check "the clerk's backup is not nobody:taruvio 660" \
    test "$(stat -c '%U:%G %a' "$backup")" = "nobody:taruvio 660"
courses() { # courses FILE: the course numbers in the file, as the clerk reads them
    as_clerk sqlite3 -batch "$1" 'SELECT group_concat(课程号) FROM (SELECT 课程号 FROM 课程 ORDER BY 1)'
}
printf '课程号,课程名称,授课老师\nC901,地理,钱老师\n' >"$work/courses.csv"
printf '课程号,课程名称,授课老师\nC902,历史,孙老师\n' >"$work/more.csv"
chmod 644 "$work/courses.csv" "$work/more.csv"
as_clerk taruvio-admin import-sheet "$work/courses.csv" --table 课程 >"$work/sheet.log" 2>&1 ||
    fail "the clerk cannot save: $(cat "$work/sheet.log")"
check "the clerk's course is not in the database" test "$(courses /var/lib/taruvio/db5.mdb)" = C901
(cd "$work" && taruvio-admin restore "$backup" >"$work/restore.log" 2>&1) ||
    fail "root cannot restore the clerk's backup: $(cat "$work/restore.log")"
grep -q '恢复数据库 /var/lib/taruvio/db5.mdb' "$work/restore.log" ||
    fail "the restore did not name the real file: $(cat "$work/restore.log")"
check "the restore replaced the link beside the program" \
    test "$(readlink /usr/lib/taruvio/db5.mdb)" = /var/lib/taruvio/db5.mdb
check "the restored database is not root:taruvio 660" \
    test "$(stat -c '%U:%G %a' /var/lib/taruvio/db5.mdb)" = "root:taruvio 660"
kept="$(compgen -G '/var/lib/taruvio/db5-before-restore-*.mdb' | head -n 1)"
check "the old database was not kept as a plain file of root's alone" \
    test "$(stat -c '%F %U %a' "$kept")" = "regular file root 600"
check "the restore wrote beside the program" test "$(ls -A /usr/lib/taruvio | wc -l)" = 5
as_clerk taruvio-admin check >"$work/check.log" 2>&1 ||
    fail "the clerk's check after the restore failed: $(cat "$work/check.log")"
check "the clerk does not see the restored rows" test "$(courses /var/lib/taruvio/db5.mdb)" = ""
as_clerk taruvio-admin import-sheet "$work/more.csv" --table 课程 >"$work/sheet.log" 2>&1 ||
    fail "the clerk cannot save after the restore: $(cat "$work/sheet.log")"
check "the clerk's save after the restore is not there" \
    test "$(courses /var/lib/taruvio/db5.mdb)" = C902
sum="$(md5sum </var/lib/taruvio/db5.mdb)"

echo "== /etc/taruvio/taruvio.conf names a server"
# Nothing listens on port 1 of the loopback: the refusal is immediate. As a clerk's account too,
# since every clerk's program reads the file.
printf '[database]\nurl=postgresql://127.0.0.1:1/taruvio\nuser=clerk\n' >/etc/taruvio/taruvio.conf
chmod 644 /etc/taruvio/taruvio.conf
for account in root nobody; do
    status=0
    (cd / && exec setpriv --reuid="$account" --regid=nogroup --groups=taruvio --reset-env \
        env HOME="$work/home" LC_ALL=C.UTF-8 taruvio-admin check) >"$work/check.log" 2>&1 ||
        status=$?
    [ "$status" -ne 0 ] || fail "taruvio-admin check as $account went on without the server"
    grep -q '连不上数据库服务器 postgresql://127.0.0.1:1/taruvio' "$work/check.log" ||
        fail "taruvio-admin check as $account did not follow the link: $(cat "$work/check.log")"
done
check "the server's check touched the file" test "$(md5sum </var/lib/taruvio/db5.mdb)" = "$sum"
rm /etc/taruvio/taruvio.conf
(cd "$work" && taruvio-admin check >"$work/check.log" 2>&1) ||
    fail "taruvio-admin check is not back on the file: $(cat "$work/check.log")"

echo "== reinstall, remove, purge, with a taruvio.conf the administrator wrote"
printf '[database]\nurl=postgresql://db.school.local/taruvio\nuser=clerk\n' \
    >/etc/taruvio/taruvio.conf
conf_sum="$(md5sum </etc/taruvio/taruvio.conf)"
conf_unchanged() { test "$(md5sum </etc/taruvio/taruvio.conf 2>/dev/null)" = "$conf_sum"; }
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || fail "cannot reinstall: $(cat "$work/dpkg.log")"
check "reinstalling changed the database" test "$(md5sum </var/lib/taruvio/db5.mdb)" = "$sum"
check "reinstalling changed or deleted /etc/taruvio/taruvio.conf" conf_unchanged
dpkg -r taruvio >"$work/dpkg.log" 2>&1 || fail "dpkg -r failed: $(cat "$work/dpkg.log")"
check "removing left the link beside the program" test ! -L /usr/lib/taruvio/db5.mdb
check "removing left the taruvio.conf link" test ! -L /usr/lib/taruvio/taruvio.conf
check "removing changed the database" test "$(md5sum </var/lib/taruvio/db5.mdb)" = "$sum"
check "removing changed or deleted /etc/taruvio/taruvio.conf" conf_unchanged
dpkg -P taruvio >"$work/dpkg.log" 2>&1 || fail "dpkg -P failed: $(cat "$work/dpkg.log")"
check "purging changed or deleted the database" \
    test "$(md5sum </var/lib/taruvio/db5.mdb 2>/dev/null)" = "$sum"
check "purging changed or deleted /etc/taruvio/taruvio.conf" conf_unchanged
rm /etc/taruvio/taruvio.conf
check "/usr/bin/taruvio survived the purge" test ! -e /usr/bin/taruvio

echo "package: 1 passed, 0 failed"
