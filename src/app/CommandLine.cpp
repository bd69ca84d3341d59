/*
 * Searches the arguments for a help or version request, prints the answer to standard output and
 * returns exit code 0, or returns no value so that the caller goes on starting the program.
 */
#include "app/CommandLine.h"

#include <cstdio>
#include <cstring>

namespace app {

namespace {

const char* const Help =
    "用法 / Usage: taruvio [-h | --help] [-v | --version]\n"
    "\n"
    "Taruvio 学生信息管理:在“登陆”窗口中以超级用户或学号登录,管理学生、课程和成绩,\n"
    "查询并打印报表。数据库是程序旁的 db5.mdb(用 taruvio-admin 建立);程序旁的\n"
    "taruvio.conf 指定 PostgreSQL 服务器时改用服务器上的数据库。详见 man taruvio。\n"
    "The school office's student records: sign in, then keep students, courses and grades.\n"
    "The database is db5.mdb beside the program (made with taruvio-admin), or the PostgreSQL\n"
    "server a taruvio.conf beside the program names. See man taruvio.\n"
    "\n"
    "选项 / Options:\n"
    "  -h, --help     显示本帮助 / show this help\n"
    "  -v, --version  显示版本 / show the version\n";

bool is(const char* argument, const char* shortName, const char* longName) {
    return std::strcmp(argument, shortName) == 0 || std::strcmp(argument, longName) == 0;
}

} // namespace

std::optional<int> AnswerCommandLine(int argc, char** argv, const char* version) {
    // Element 0 is the program's name. The first match wins, so "-v -h" prints only the version.
    // Other arguments are passed over without a message, which leaves them for Qt.
    for (int i = 1; i < argc; ++i) {
        if (is(argv[i], "-h", "--help")) {
            std::fputs(Help, stdout);
            return 0;
        }
        if (is(argv[i], "-v", "--version")) {
            std::printf("taruvio %s\n", version);
            return 0;
        }
    }
    return std::nullopt;
}

} // namespace app
