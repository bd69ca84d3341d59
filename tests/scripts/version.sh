#!/usr/bin/env bash
# The changelog's newest entry is the one version: --version of the program and of the admin tool
# (asked without a display, as over ssh), and the manual pages and AppStream metainfo the package
# installs, all say it; and the changelog's versions rise from entry to entry.
# Usage: version.sh CHANGELOG TARUVIO TARUVIO-ADMIN PACKAGING-BUILD-DIR
set -uo pipefail

changelog="$1"
programs=("$2" "$3")
packaging="$4"
failed=0
fail() {
    echo "FAIL: $*"
    failed=$((failed + 1))
}

version="$(sed -n '1s/^taruvio (\([^)]*\)).*/\1/p' "$changelog")"
[ -n "$version" ] || { echo "FAIL: no version in $changelog"; exit 1; }

# Each release has an entry of its own, newer than the one before it: apt upgrades only to a
# higher version, and two builds of different releases must not both call themselves one.
mapfile -t versions < <(sed -n 's/^taruvio (\([^)]*\)).*/\1/p' "$changelog")
for ((i = 1; i < ${#versions[@]}; i++)); do
    dpkg --compare-versions "${versions[i - 1]}" gt "${versions[i]}" ||
        fail "the changelog's entry ${versions[i - 1]} is not newer than the one below it, ${versions[i]}"
done
if command -v dpkg-parsechangelog >/dev/null; then
    parsed="$(dpkg-parsechangelog -l "$changelog" -S Version 2>&1)"
    [ "$parsed" = "$version" ] || fail "dpkg-parsechangelog reads '$parsed', not '$version'"
fi

for program in "${programs[@]}"; do
    name="$(basename "$program")"
    for option in --version -v; do
        said="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$option" 2>&1)"
        status=$?
        [ "$status" -eq 0 ] || fail "$name $option exits with $status: $said"
        [ "$said" = "$name $version" ] || fail "$name $option says '$said', not '$name $version'"
    done
    said="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help 2>&1)" ||
        fail "$name --help fails: $said"
    [[ "$said" == *--version* ]] || fail "$name --help does not list --version"
done

for page in taruvio.1 taruvio-admin.1; do
    header="$(head -n 1 "$packaging/$page")"
    [[ "$header" == *"\"Taruvio $version\""* ]] || fail "$page's header is '$header'"
done
grep -q "<release version=\"$version\"" "$packaging/org.taruvio.Taruvio.metainfo.xml" ||
    fail "the metainfo's newest release is not $version"

echo "version: $failed failed"
[ "$failed" -eq 0 ]
