"""Writes and reads workbooks for the tests with openpyxl, a library independent of ours.

  xlsx_tool.py write PATH < BOOK.json   BOOK: {"sheets": [{"name": N, "rows": [[CELL, ...]],
                                               "hidden": [ROW, ...]}], "date1904": false}
      ROW: a row number (1 the first) hidden in the sheet
      CELL: a string (always a text, even "=1+1"), a number, null (empty), {"date": "YYYY-MM-DD"},
      {"number": X, "format": "yyyy/m/d"} (a number shown in that format), {"repeat": TEXT,
      "times": N} (a long text), {"formula": "=1+1"} (never calculated, as a script leaves it),
      {"formula": "=1+1", "result": "2", "text": false} (with the result a spreadsheet program
      saves; "text": true for a text result)
  xlsx_tool.py students PATH N          N students, every column filled, in one sheet
  xlsx_tool.py read PATH                prints {"sheets": [{"name", "freeze", "widths", "bold",
                                               "rows": [[{"n": X} | {"s": T} | {"d": ISO} | null]]}]}
"""
import datetime
import json
import re
import sys
import zipfile

import openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904


def cell_value(ws, cell):
    if isinstance(cell, dict):
        if "date" in cell:
            return datetime.date.fromisoformat(cell["date"]), None
        if "number" in cell:
            return cell["number"], cell["format"]
        if "repeat" in cell:
            return cell["repeat"] * cell["times"], None
        if "formula" in cell:
            return cell["formula"], None
    return cell, None


def save_results(path, results):
    """Puts each formula's result where a spreadsheet program saves it: openpyxl writes none."""
    with zipfile.ZipFile(path) as book:
        parts = {info.filename: book.read(info.filename) for info in book.infolist()}
    for (part, reference), (result, text) in results.items():
        xml = parts[part].decode("utf-8")
        xml, found = re.subn(
            r'<c r="%s"([^>]*)><f>(.*?)</f><v\s*/>|<c r="%s"([^>]*)><f>(.*?)</f><v></v>'
            % (reference, reference),
            lambda m: '<c r="%s"%s%s><f>%s</f><v>%s</v>' % (
                reference, m.group(1) or m.group(3) or "", ' t="str"' if text else "",
                m.group(2) or m.group(4) or "", result),
            xml)
        assert found == 1, (part, reference)
        parts[part] = xml.encode("utf-8")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as book:
        for name, data in parts.items():
            book.writestr(name, data)


def write(path):
    book = json.load(sys.stdin)
    wb = openpyxl.Workbook()
    if book.get("date1904"):
        wb.epoch = CALENDAR_MAC_1904
    wb.remove(wb.active)
    results = {}
    for n, sheet in enumerate(book["sheets"], start=1):
        ws = wb.create_sheet(sheet["name"])
        for r, row in enumerate(sheet["rows"], start=1):
            for c, cell in enumerate(row, start=1):
                value, number_format = cell_value(ws, cell)
                if value is None:
                    continue
                target = ws.cell(row=r, column=c, value=value)
                if isinstance(cell, dict) and "formula" in cell:
                    target.data_type = "f"
                    if "result" in cell:
                        results[("xl/worksheets/sheet%d.xml" % n, target.coordinate)] = (
                            cell["result"], cell.get("text", False))
                elif isinstance(value, str):
                    target.data_type = "s"  # a text, never a formula
                if number_format:
                    target.number_format = number_format
        for r in sheet.get("hidden", []):
            ws.row_dimensions[r].hidden = True
    wb.save(path)
    if results:
        save_results(path, results)


def students(path, n):
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("学生")
    ws.append(["学号", "名字", "班级", "性别", "出生年月", "民族", "父母姓名", "地址", "邮政编码",
               "电话号码", "院系", "专业", "附注"])
    born = datetime.date(2008, 1, 1)
    for i in range(n):
        ws.append(["S%06d" % i, "学生%d" % i, "%d班" % (i % 40), "男" if i % 2 else "女",
                   born + datetime.timedelta(days=i % 365), "汉", "家长%d" % i, "某市某路%d号" % i,
                   100000 + i % 900, "1380000%04d" % (i % 10000), "理学院", "数学", ""])
    wb.save(path)


def read(path):
    wb = openpyxl.load_workbook(path)
    out = []
    for ws in wb.worksheets:
        rows = []
        for row in ws.iter_rows():
            values = []
            for cell in row:
                v = cell.value
                if v is None:
                    values.append(None)
                elif isinstance(v, bool):
                    values.append({"b": v})
                elif isinstance(v, (int, float)):
                    values.append({"n": v})
                elif isinstance(v, datetime.datetime):
                    values.append({"d": v.date().isoformat(), "format": cell.number_format})
                elif isinstance(v, datetime.date):
                    values.append({"d": v.isoformat(), "format": cell.number_format})
                else:
                    values.append({"s": str(v), "type": cell.data_type})
            rows.append(values)
        widths = {k: d.width for k, d in ws.column_dimensions.items() if d.width}
        bold = [bool(c.font and c.font.b) for c in ws[1]] if ws.max_row >= 1 else []
        out.append({"name": ws.title, "freeze": ws.freeze_panes, "widths": widths,
                    "bold": bold, "rows": rows})
    json.dump({"sheets": out}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2])
    elif sys.argv[1] == "students":
        students(sys.argv[2], int(sys.argv[3]))
    else:
        read(sys.argv[2])
