# Sourced by the input-method tests after x11.sh: a database with one student, the entry form
# 基本信息录入 opened from the keyboard and filled but for its 名字 box, and the 名字 the form stored.
# The caller sets work, python (Debian's python3) and the admin tool's path in admin.

entry_user="verwalter"
entry_password='Pa55-word'

# make_entry_database FILE: a database with a super user and a student, whose department and
# major the entry form lists.
make_entry_database() {
    "$admin" init --db "$1" >/dev/null
    printf '%s\n' "$entry_password" |
        "$admin" add-user --password-stdin --db "$1" "$entry_user" >/dev/null
    "$python" - "$1" <<'PYTHON'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO 学生 (学号, 名字, 班级, 性别, 院系, 专业) "
           "VALUES ('2024001', '李四', '计算机1班', '男', '信息学院', '计算机')")
db.commit()
PYTHON
}

# Points of FrmInput (9000 x 6900 twips): its boxes stand in two columns of six rows.
entry_box() { # entry_box COLUMN ROW: the middle of that box
    echo "$((1680 + $1 * 4200 + 1320)) $((825 + $2 * 600))"
}
entry_type_into() { # entry_type_into COLUMN ROW TEXT
    click_twips "$entry_form" 9000 6900 $(entry_box "$1" "$2")
    xdotool type --delay 30 "$3"
}

# open_entry_form MAIN-WINDOW: 信息录入 → 基本信息录入 from the keyboard (into the first menu, right
# past 查看和修改 to 信息录入, its first item active, down to its fourth item); sets entry_form and
# fills every box but 名字 with plain ASCII.
open_entry_form() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$1")"
    xdotool mousemove --sync "$((X + 20))" "$((Y + 8))"
    xdotool click 1
    sleep 0.3
    xdotool key --delay 150 Right Right Down Down Down Return
    entry_form="$(wait_for_window "Form1")" || fail "基本信息录入 did not open; windows:$(window_titles)"
    sleep 0.3
    entry_type_into 0 0 "2024999"     # Text1 学号
    entry_type_into 0 1 "Class 1"     # Text2 班级
    entry_type_into 0 3 "M"           # Combo1 性别
    entry_type_into 0 4 "2005-03-01"  # Text4 出生年月
    entry_type_into 0 5 "Han"         # Text5 民族
    entry_type_into 1 0 "Li Si"       # Text6 父母姓名
    entry_type_into 1 1 "Road 1"      # Text7 地址
    entry_type_into 1 2 "100000"      # Text8 邮政编码
    entry_type_into 1 3 "12345678"    # Text9 电话号码
    entry_type_into 1 4 "Science"     # Combo2 院系
    entry_type_into 1 5 "Physics"     # Combo3 专业
}

# click_entry_name: puts the focus into Text3, 名字.
click_entry_name() {
    click_twips "$entry_form" 9000 6900 $(entry_box 0 2)
}

# add_entry_student DATABASE: presses Command1 添加 and prints the 名字 stored for the student
# 2024999 (empty when none was stored within five seconds).
add_entry_student() {
    click_twips "$entry_form" 9000 6900 3067 6277 # Command1 添加
    local name="" _
    for _ in $(seq 50); do
        name="$("$python" - "$1" <<'PYTHON'
import sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True, timeout=5)
row = db.execute("SELECT 名字 FROM 学生 WHERE 学号 = '2024999'").fetchone()
print(row[0] if row else "")
PYTHON
)"
        [ -n "$name" ] && break
        sleep 0.1
    done
    echo "$name"
}
