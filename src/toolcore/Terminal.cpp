#include "toolcore/Terminal.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace admin {

namespace {

// The terminal's settings while its echo is off, so that an interrupt can give the operator
// back a terminal that shows what is typed.
struct termios g_saved;
volatile sig_atomic_t g_echoOff = 0;

void restoreAndReraise(int signal) {
    if (g_echoOff)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void writeError(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// One line from standard input, read byte by byte so nothing after it is consumed.
std::optional<QByteArray> readLine() {
    QByteArray line;
    bool any = false;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        any = true;
        if (c == '\n')
            break;
        line.append(c);
    }
    if (!any)
        return std::nullopt;
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

QString takeText(QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    std::memset(bytes.data(), 0, size_t(bytes.size()));
    return text;
}

} // namespace

bool standardInputIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

std::optional<QString> readHiddenLine(const QString& prompt) {
    struct termios settings;
    if (!standardInputIsTerminal() || tcgetattr(STDIN_FILENO, &settings) != 0)
        return std::nullopt;
    g_saved = settings;
    settings.c_lflag &= tcflag_t(~ECHO);
    settings.c_lflag |= ECHONL;
    struct sigaction action = {};
    action.sa_handler = restoreAndReraise;
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt = {}, oldTerm = {}, oldQuit = {};
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    sigaction(SIGQUIT, &action, &oldQuit);
    g_echoOff = 1;
    // TCSAFLUSH drops what was typed ahead, before the prompt asked for it.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings);
    writeError(prompt);
    std::optional<QByteArray> line = readLine();
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
    g_echoOff = 0;
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    if (!line)
        return std::nullopt;
    return takeText(*line);
}

std::optional<QString> readStandardInputLine() {
    std::optional<QByteArray> line = readLine();
    if (!line)
        return std::nullopt;
    return takeText(*line);
}

void wipe(QString& text) {
    text.fill(QChar(u'\0'));
    text.clear();
}

} // namespace admin
