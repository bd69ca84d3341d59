#!/usr/bin/env bash
# bash scripts/demo-school.sh TARUVIO-ADMIN DATABASE: makes the demo school's database DATABASE
# (students, courses, grades and the first super user, whose name and password it asks for),
# all or nothing. It is made in a folder of its own beside DATABASE and moved into place only once
# the super user exists: an interrupt (Ctrl+C, a closed terminal), a failed step or an empty
# answer leaves no database behind, so the next run asks again. Refuses a DATABASE that exists.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

admin="$1"
database="$2"
if [ -e "$database" ] || [ -L "$database" ]; then
    say "$database 已经存在,演示数据库没有重建。" "$database exists; no demo database made."
    exit 1
fi

making="$(mktemp -d "$(dirname "$database")/.db5-making-XXXXXX")"
cleanup() { rm -rf "$making"; }
trap cleanup EXIT
# Nothing is printed on the way out: the terminal may be gone. The signal is raised again so that
# whoever started this script sees it end by that signal.
for signal in INT HUP TERM QUIT; do
    trap "cleanup; trap - $signal EXIT; kill -$signal \$\$" "$signal"
done
draft="$making/db5.mdb"

"$admin" init --db "$draft" >/dev/null
filled="$("$admin" demo --db "$draft")"
if [[ "$filled" =~ ([0-9]+)\ 名学生、([0-9]+)\ 门课程、([0-9]+)\ 条成绩 ]]; then
    say "已建好演示学校:${BASH_REMATCH[1]} 名学生、${BASH_REMATCH[2]} 门课程、${BASH_REMATCH[3]} 条成绩。" \
        "Demo school made: ${BASH_REMATCH[1]} students, ${BASH_REMATCH[2]} courses, ${BASH_REMATCH[3]} grades."
else
    printf '%s\n' "$filled"
fi

say "请设置第一个超级用户(用户名和密码,密码输入两遍);按 Ctrl+C 放弃,不留下数据库。" \
    "Now the first super user (name, then the password twice); Ctrl+C gives up and leaves no database."
name=""
while [ -z "$name" ]; do
    if ! read -r -p "第一个超级用户的用户名: " name; then
        echo
        say "没有读到用户名,演示数据库没有建立。" "No name was read; no demo database made."
        exit 1
    fi
done
"$admin" add-user --db "$draft" "$name"

# A link, not a rename: it fails rather than replace a database made meanwhile.
if ! ln "$draft" "$database" 2>/dev/null; then
    say "$database 已经存在,演示数据库没有放进去。" "$database appeared meanwhile; the demo database was not put there."
    exit 1
fi
say "演示数据库 $database 已建好。" "The demo database $database is ready."
