"""Makes the workbooks of this folder with LibreOffice Calc (Debian 12's libreoffice-calc-nogui,
7.4), as a clerk would: sheets typed as text (a CSV file, which Calc reads with the same number and
date recognition as typing) or laid out with openpyxl (formats, a hidden row, a merged title, a
formula, a hidden first sheet, headings with blanks and line breaks), opened in Calc and saved as
.xlsx, as .ods, as .xls (Excel 97-2003), as CSV, or as text (tab-separated, UTF-8 and UTF-16).
Run it here with /usr/bin/python3 (it needs python3-openpyxl and soffice on the PATH); it
overwrites the files.

  python3 make.py
"""
import os
import shutil
import subprocess
import tempfile

import openpyxl

HERE = os.path.dirname(os.path.abspath(__file__))
STUDENT_HEADING = ["学号", "名字", "班级", "性别", "出生年月", "民族", "父母姓名", "地址",
                   "邮政编码", "电话号码", "院系", "专业", "附注"]

# Typed into Calc: each line a row, each cell as typed.
TYPED = {
    "学生": [STUDENT_HEADING,
             ["2023001", "张三", "一班", "男", "2008-09-01", "汉", "张父", "北京", "100083",
              "13800138000", "理学院", "数学", ""],
             ["2023002", "李四", "一班", "女", "2008/3/5", "汉", "李父", "上海", "200000",
              "021-5555", "理学院", "数学", "插班"]],
    "课程": [["课程号", "课程名称", "授课老师"], ["10001", "物理", "王老师"],
             ["10002", "化学", "赵老师"]],
    "成绩": [["课程号", "学号", "成绩", "课程名称", "备注"], ["C2", "2023001", "59.5", "语文", "不及格"],
             ["C2", "2023002", "60.5", "语文", "及格"], ["C2", "2023003", "85.6", "语文", "良好"],
             ["C2", "2023004", "", "语文", ""]],
    "长学号": [STUDENT_HEADING,
               ["202300100012345678", "王五", "一班", "男", "2008-09-01", "汉", "王父", "广州",
                "510000", "020", "理学院", "数学", ""]],
}


def calc(source, target_format, out_dir, csv_input=False):
    command = ["soffice", "--headless"]
    if csv_input:
        command.append("--infilter=CSV:44,34,76,1")  # commas, quotes, UTF-8, from line 1
    if target_format == "csv":
        target_format = "csv:Text - txt - csv (StarCalc):44,34,76,1"
    command += ["--convert-to", target_format, "--outdir", out_dir, source]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def laid_out(path):
    """Students laid out in a sheet: a merged title, zero-padded numbers, a hidden row."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "学生"
    ws.append(STUDENT_HEADING)
    rows = [[12345, "赵六", "二班", "男", "2008-01-02", "汉", "赵父", "南京", 210000, "025",
             "文学院", "中文", ""],
            [12346, "钱七", "二班", "女", "2008-01-03", "汉", "钱父", "南京", 210000, "025",
             "文学院", "中文", "转学"]]
    for row in rows:
        ws.append(row)
    for r in (2, 3):
        ws.cell(row=r, column=1).number_format = "0000000"
    ws.row_dimensions[3].hidden = True
    wb.save(path)


def titled(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "学生"
    ws.append(["2023级学生名单"])
    ws.merge_cells(start_row=1, start_column=1, end_row=1, end_column=13)
    ws.append(STUDENT_HEADING)
    wb.save(path)


def error_value(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "成绩"
    ws.append(["课程号", "学号", "成绩", "课程名称", "备注"])
    ws.append(["C2", "2023001", "=1/0", "语文", "良好"])
    wb.save(path)


def hidden_first(path):
    """Last year's list in a hidden first sheet, this year's in the visible one after it."""
    wb = openpyxl.Workbook()
    old = wb.active
    old.title = "去年"
    old.append(STUDENT_HEADING)
    for n in range(3):
        old.append(["2022%03d" % n, "旧生", "旧班", "男", "2007-01-01", "汉", "父", "北京",
                    "100000", "010", "理学院", "数学", ""])
    old.sheet_state = "hidden"
    ws = wb.create_sheet("学生")
    ws.append(STUDENT_HEADING)
    ws.append(["2023011", "孙八", "三班", "男", "2008-05-06", "汉", "孙父", "天津", "300000",
               "022", "理学院", "数学", ""])
    wb.active = 1
    wb.save(path)


def headings_typed(path):
    """Headings with an ideographic space, a no-break space and a line break (Alt+Enter)."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "学生"
    heading = list(STUDENT_HEADING)
    heading[0] = "学号\u3000"
    heading[1] = "名\u00a0字"
    heading[2] = "班\n级"
    ws.append(heading)
    ws.append(["2023012", "周九", "三班", "女", "2008-07-08", "汉", "周父", "重庆", "400000",
               "023", "理学院", "数学", ""])
    wb.save(path)


def main():
    with tempfile.TemporaryDirectory() as work:
        for name, rows in TYPED.items():
            csv = os.path.join(work, name + ".csv")
            with open(csv, "w", encoding="utf-8") as f:
                for row in rows:
                    f.write(",".join(row) + "\n")
            calc(csv, "xlsx", HERE, csv_input=True)
        # The long number as Calc saves it as CSV, from its own workbook.
        calc(os.path.join(HERE, "长学号.xlsx"), "csv", HERE)
        # The students as Calc saves text: tab-separated UTF-8, and UTF-16 (its "Unicode").
        for name, options in (("制表符", "9,34,76,1"), ("Unicode文本", "9,34,65535,1")):
            target = os.path.join(work, name)
            os.mkdir(target)
            subprocess.run(["soffice", "--headless", "--convert-to",
                            "txt:Text - txt - csv (StarCalc):" + options, "--outdir", target,
                            os.path.join(HERE, "学生.xlsx")], check=True,
                           stdout=subprocess.DEVNULL)
            shutil.copy(os.path.join(target, "学生.txt"), os.path.join(HERE, name + ".txt"))
        for name, make in (("格式", laid_out), ("标题", titled), ("错误值", error_value),
                           ("隐藏", hidden_first), ("列名", headings_typed)):
            source = os.path.join(work, name + ".xlsx")
            make(source)
            os.mkdir(os.path.join(work, name))
            calc(source, "xlsx", os.path.join(work, name))
            shutil.copy(os.path.join(work, name, name + ".xlsx"), HERE)
        # LibreOffice's own format, saved from its workbooks above.
        for name in ("学生", "成绩", "格式", "隐藏"):
            calc(os.path.join(HERE, name + ".xlsx"), "ods", os.path.join(work, "ods"))
            shutil.copy(os.path.join(work, "ods", name + ".ods"), HERE)
        # Excel 97-2003 (.xls, BIFF8), as Calc saves it on request, from the same workbooks.
        for name in ("学生", "成绩", "格式", "隐藏"):
            calc(os.path.join(HERE, name + ".xlsx"), "xls", os.path.join(work, "xls"))
            shutil.copy(os.path.join(work, "xls", name + ".xls"), HERE)


if __name__ == "__main__":
    main()
