/*
 * Draws the sign-in dialog and decides who gets into the program. Loading it opens the shared
 * connection, and the dialog unloads itself when that fails. The OK button first tries the entry
 * as a super user, either through the server's own check or by reading the user table here, and
 * then tries the password box as a student number. Both successes end in SignIn(), which must set
 * LoginSucceeded before it unloads the dialog, because Form_Unload() closes the connection when
 * that flag is not set. The pictures are painted in code for the screen's pixel ratio.
 */
#include "auth/DlgLogin.h"

#include "auth/PasswordHash.h"
#include "auth/ServerAccounts.h"
#include "data/Connection.h"
#include "data/History.h"
#include "data/Recordset.h"
#include "data/Values.h"
#include "platform/Controls.h"
#include "platform/MessageBox.h"
#include "session/CenterForm.h"
#include "session/ModuleMain.h"

#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <functional>

namespace auth {

namespace {

const QColor PaleYellow(0xFF, 0xFF, 0xE1);
const QColor PaleCyan(0xE0, 0xFF, 0xFF);
const QColor LabelBlue(0x00, 0x00, 0xC0);
const QColor FrameBlue(0x5B, 0x8D, 0xC9);

// Layout in twips, as the dialog has always been drawn.
constexpr double FormWidth = 4575;
// A twip is 1/1440 inch, so at 96 dpi 15 twips make one pixel and the dialog is 305 by 172 pixels.
constexpr double FormHeight = 2580;

QFont songTi(double points, bool bold) {
    QFont font(QStringLiteral("宋体"));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// Allocates device pixels but lets the callback paint in logical ones: a size of 90 by 30 at ratio
// 2 gives a pixmap of 180 by 60, painted as 90 by 30. It is filled first because a new pixmap's
// contents are undefined.
QPixmap paintedPixmap(QSize size, qreal ratio,
                      const std::function<void(QPainter&, QRectF)>& paint) {
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

// The picture of a sign-in button: a rounded plate with an optional small icon and the words.
QPixmap buttonPicture(QSize size, qreal ratio, const QString& words, QColor top, QColor bottom,
                      bool withArrow) {
    return paintedPixmap(size, ratio, [&](QPainter& p, QRectF r) {
        QLinearGradient fill(r.topLeft(), r.bottomLeft());
        fill.setColorAt(0, top);
        fill.setColorAt(1, bottom);
        p.setPen(QPen(bottom.darker(130), 1));
        p.setBrush(fill);
        // The half-pixel inset keeps the one-pixel outline inside the pixmap, where it would
        // otherwise be cut off along the edges.
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        QRectF text = r;
        if (withArrow) {
            // On a plate 24 high the circle is 12 across and runs from 7.2 to 19.2. The words are
            // then centred in the space to the right of it, not on the whole plate.
            const double d = r.height() * 0.5;
            const QRectF circle(r.left() + r.height() * 0.3, r.center().y() - d / 2, d, d);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 230));
            p.drawEllipse(circle);
            QPainterPath arrow;
            const QPointF c = circle.center();
            arrow.moveTo(c + QPointF(-d * 0.22, -d * 0.25));
            arrow.lineTo(c + QPointF(d * 0.28, 0));
            arrow.lineTo(c + QPointF(-d * 0.22, d * 0.25));
            arrow.closeSubpath();
            p.setBrush(bottom.darker(120));
            p.drawPath(arrow);
            text.setLeft(circle.right());
        }
        p.setPen(Qt::white);
        p.setFont(songTi(10, true));
        p.drawText(text, Qt::AlignCenter, words);
    });
}

// A small round badge with a person (user name) or a key (password).
QPixmap badge(QSize size, qreal ratio, bool key) {
    // The inner shapes are all fractions of the width, so the badge expects a square size.
    return paintedPixmap(size, ratio, [&](QPainter& p, QRectF r) {
        p.setPen(Qt::NoPen);
        p.setBrush(FrameBlue);
        p.drawEllipse(r.adjusted(1, 1, -1, -1));
        p.setBrush(Qt::white);
        const double w = r.width();
        if (!key) {
            p.drawEllipse(QRectF(w * 0.36, w * 0.2, w * 0.28, w * 0.28));
            // Qt counts angles in sixteenths of a degree, so 180 * 16 draws the upper half of the
            // ellipse, which forms the shoulders.
            p.drawChord(QRectF(w * 0.24, w * 0.52, w * 0.52, w * 0.44), 0, 180 * 16);
        } else {
            p.drawEllipse(QRectF(w * 0.2, w * 0.34, w * 0.3, w * 0.3));
            p.drawRect(QRectF(w * 0.45, w * 0.45, w * 0.36, w * 0.08));
            p.drawRect(QRectF(w * 0.7, w * 0.45, w * 0.07, w * 0.18));
            // The key's hole is a dot in the badge's own colour, painted over the white bow.
            p.setBrush(FrameBlue);
            p.drawEllipse(QRectF(w * 0.29, w * 0.43, w * 0.12, w * 0.12));
        }
    });
}

// The banner across the top of the dialog.
QPixmap banner(QSize size, qreal ratio) {
    return paintedPixmap(size, ratio, [&](QPainter& p, QRectF r) {
        QLinearGradient sky(r.topLeft(), r.topRight());
        sky.setColorAt(0, QColor(0x3A, 0x6E, 0xB5));
        sky.setColorAt(1, QColor(0x9C, 0xC7, 0xEE));
        p.fillRect(r, sky);
        p.setPen(Qt::NoPen);
        // The two pale ellipses reach beyond the rectangle; the pixmap's edge cuts them to curves.
        p.setBrush(QColor(255, 255, 255, 40));
        p.drawEllipse(QPointF(r.right() - r.height(), r.bottom()), r.height() * 1.4,
                      r.height() * 1.1);
        p.drawEllipse(QPointF(r.right() - r.height() * 0.2, r.top()), r.height() * 0.9,
                      r.height() * 0.7);
        p.setPen(Qt::white);
        QFont font(QStringLiteral("Arial"));
        font.setPointSizeF(12);
        font.setBold(true);
        p.setFont(font);
        p.drawText(r.adjusted(r.height() * 0.4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("Taruvio"));
    });
}

// A corner ornament: three small dots.
QPixmap ornament(QSize size, qreal ratio) {
    return paintedPixmap(size, ratio, [&](QPainter& p, QRectF r) {
        p.setPen(Qt::NoPen);
        // Each dot is a quarter of the width and the next starts 1.3 dots further on. For a width
        // of 20 they start at 0, 6.5 and 13, the last ending at 18, with opacity rising through
        // 90, 150 and 210.
        const double d = r.width() / 4;
        for (int i = 0; i < 3; ++i) {
            p.setBrush(QColor(0x5B, 0x8D, 0xC9, 90 + 60 * i));
            p.drawEllipse(QRectF(r.left() + i * d * 1.3, r.center().y() - d / 2, d, d));
        }
    });
}

QLabel* picture(QWidget* parent, const QString& name, QRect geometry, const QPixmap& pixmap) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    label->setPixmap(pixmap);
    label->setScaledContents(true);
    // The pictures are decoration, so mouse events go through them to whatever lies beneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QWidget* line(QWidget* parent, const QString& name, QRect geometry) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    widget->setGeometry(geometry);
    // A plain widget does not paint its palette's window colour by itself; without this the rule
    // would be invisible.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, FrameBlue);
    widget->setPalette(palette);
    return widget;
}

QLabel* caption(QWidget* parent, const QString& name, const QString& text, QRect geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    label->setFont(songTi(9, true));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, LabelBlue);
    label->setPalette(palette);
    label->setAutoFillBackground(false);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QPushButton* pictureButton(QWidget* parent, const QString& name, const QString& words,
                           QRect geometry, const QPixmap& pixmap) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    button->setIcon(QIcon(pixmap));
    // The constructor paints each button picture 6 pixels smaller than its button in both
    // directions. The two sizes must stay equal, or the icon no longer fits the picture.
    button->setIconSize(geometry.size() - QSize(6, 6));
    // The words exist only as pixels in the icon, so screen readers and the tooltip need them as
    // text.
    button->setAccessibleName(words);
    button->setToolTip(words);
    // Enter and Esc have no special effect in this dialog.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// A row still holding its password in the clear gets its hash instead. The sign-in does not
// depend on it: if the row cannot be saved now, it is rewritten at the next sign-in.
void rewriteAsHash(data::Recordset& rows, const QString& typed) {
    // Every exception is swallowed because the password has already been accepted. The caller sets
    // the history user first, so that the change is recorded under the right name.
    try {
        rows.setValue(QStringLiteral("Password"), hashPassword(typed));
        rows.setHistoryOperation(data::history::PasswordHashed);
        rows.update();
    } catch (...) {
        // Drops the half-made edit before the caller closes the recordset; a failure here must not
        // stop the sign-in either.
        try {
            rows.cancelUpdate();
        } catch (...) {
        }
    }
}

} // namespace

DlgLogin::DlgLogin() {
    setObjectName(QStringLiteral("DlgLogin"));
    // A dialog in look, but not a QDialog: Enter and Esc must not accept or reject it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("登陆"));
    // The size is fixed because the controls sit at absolute positions with no layout to move
    // them.
    setFixedSize(session::TwipsSize(this, FormWidth, FormHeight));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, PaleYellow);
    setPalette(palette);

    // Read once, so the pictures keep the pixel ratio the dialog was built with.
    const qreal ratio = devicePixelRatioF();
    auto twips = [this](double x, double y, double w, double h) {
        return session::TwipsRect(this, x, y, w, h);
    };

    const QRect bannerRect = twips(0, 0, FormWidth, 480);
    picture(this, QStringLiteral("Image2"), bannerRect, banner(bannerRect.size(), ratio));
    const QRect dots = twips(150, 2130, 300, 150);
    picture(this, QStringLiteral("Image3"), dots, ornament(dots.size(), ratio));
    picture(this, QStringLiteral("Image4"), twips(4125, 2130, 300, 150),
            ornament(dots.size(), ratio));

    // The frame around the two boxes, with a rule between them.
    line(this, QStringLiteral("Line1"), twips(240, 630, 4095, 15));
    line(this, QStringLiteral("Line2"), twips(240, 1695, 4095, 15));
    line(this, QStringLiteral("Line3"), twips(240, 630, 15, 1080));
    // The rules meet at the corners: the top one runs from 240 to 4335, which is where this one
    // ends too (4320 + 15), and both side rules end at 1710 like the bottom one (1695 + 15).
    // Moving one means moving its neighbours.
    line(this, QStringLiteral("Line4"), twips(4320, 630, 15, 1080));
    line(this, QStringLiteral("Line5"), twips(480, 1162, 3615, 15));

    const QRect userBadge = twips(420, 780, 285, 285);
    picture(this, QStringLiteral("Image1(0)"), userBadge, badge(userBadge.size(), ratio, false));
    picture(this, QStringLiteral("Image1(1)"), twips(420, 1290, 285, 285),
            badge(userBadge.size(), ratio, true));

    lblLabels_2 = caption(this, QStringLiteral("lblLabels(2)"), QStringLiteral("用户名："),
                          twips(735, 780, 945, 300));
    // Each box's caption is its buddy, so screen readers announce it.
    txtUserName =
        platform::makeTextBox(this, QStringLiteral("txtUserName"), twips(1740, 780, 2400, 300),
                              lblLabels_2, platform::Echo::Normal, PaleCyan);
    lblLabels_3 = caption(this, QStringLiteral("lblLabels(3)"), QStringLiteral("密码："),
                          twips(735, 1290, 945, 300));
    txtPassword =
        platform::makeTextBox(this, QStringLiteral("txtPassword"), twips(1740, 1290, 2400, 300),
                              lblLabels_3, platform::Echo::Stars, PaleCyan);

    const QRect okRect = twips(780, 1860, 1350, 450);
    cmdOK =
        pictureButton(this, QStringLiteral("cmdOK"), QStringLiteral("立即登录"), okRect,
                      buttonPicture(okRect.size() - QSize(6, 6), ratio, QStringLiteral("立即登录"),
                                    QColor(0x5C, 0xA8, 0xF0), QColor(0x1F, 0x5F, 0xB8), true));
    const QRect cancelRect = twips(2445, 1860, 1350, 450);
    cmdCancel = pictureButton(
        this, QStringLiteral("cmdCancel"), QStringLiteral("退出登录"), cancelRect,
        buttonPicture(cancelRect.size() - QSize(6, 6), ratio, QStringLiteral("退出登录"),
                      QColor(0xF4, 0xA2, 0x6B), QColor(0xC2, 0x5A, 0x1E), false));

    platform::setTabOrder({txtUserName, txtPassword, cmdOK, cmdCancel});
    txtUserName->setFocus();

    connect(cmdOK, &QPushButton::clicked, this, &DlgLogin::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &DlgLogin::cmdCancel_Click);
}

// The flag is cleared first, so unloading the dialog before a sign-in also closes the connection.
void DlgLogin::Form_Load() {
    LoginSucceeded = session::VbFalse;
    session::CenterForm(this);
    // The result is either the text OK or the message to show.
    const QString result = session::OpenDatabase();
    if (result == QLatin1String("OK"))
        return;
    platform::MsgBox(result, platform::Buttons::Ok, platform::Icon::None, QStringLiteral("错误！"),
                     this);
    LoginSucceeded = session::VbFalse;
    // The dialog is of no use without a database, so it goes again while still loading.
    platform::Forms::unload(this);
}

// A database or hashing error at any step is shown and leaves the dialog open for another try. The
// super user check comes first, so an entry that passes it never reaches the student lookup.
void DlgLogin::cmdOK_Click() {
    try {
        bool locked = false;
        if (data::accounts::checkedOnServer(session::Db())) {
            // The server compares: it hands out each hash's setting, the typed password is
            // hashed with it here, and only the result travels.
            const QString userName = txtUserName->text();
            const QString password = txtPassword->text();
            // Holds one hash for each setting the server returns for this name. With no setting
            // the list is empty, and signIn() is still called, so its outcome decides in that case
            // too.
            QStringList candidates;
            for (const QString& setting : data::accounts::signInSettings(session::Db(), userName))
                candidates << hashWithSetting(password, setting);
            const data::accounts::Outcome outcome =
                data::accounts::signIn(session::Db(), userName, candidates);
            if (outcome == data::accounts::Outcome::Done) {
                SignIn(session::VbTrue);
                return;
            }
            // A locked name does not end the attempt: the student lookup below still runs, and the
            // flag only chooses the message when that finds nothing.
            locked = outcome == data::accounts::Outcome::Locked;
        } else if (SignInFromTable()) {
            return;
        }

        // Not a super user: the password box may hold a student number. The user name plays
        // no part on this path.
        std::unique_ptr<data::Recordset> student = session::Db().execute(data::Query(
            QStringLiteral("SELECT 学号 FROM 学生 WHERE 学号 = ?"), {txtPassword->text()}));
        // A result is empty when it is at its beginning and its end at once.
        const bool found = !(student->bof() && student->eof());
        student->close();
        if (!found) {
            if (locked)
                platform::MsgBox(QStringLiteral("这个用户名登录失败的次数太多,已暂停登录 15 分钟。"
                                                "请稍后再试。"),
                                 platform::Buttons::Ok, platform::Icon::None,
                                 QStringLiteral("Login"), this);
            // After the lock message a second one would be wrong, so only the password box is made
            // ready again.
            RefuseSignIn(!locked);
            return;
        }
        SignIn(session::VbFalse);
    } catch (const data::DbError& error) {
        platform::MsgBox(error.description(), platform::Buttons::Ok, platform::Icon::None,
                         QString(), this);
    } catch (const HashError& error) {
        platform::MsgBox(error.description(), platform::Buttons::Ok, platform::Icon::None,
                         QString(), this);
    }
}

// Walks through the whole user table and compares here in the program. On success it has already
// called SignIn(), so the dialog is unloaded when it returns true and the caller must simply
// return.
bool DlgLogin::SignInFromTable() {
    {
        std::unique_ptr<data::Recordset> users = session::Db().execute(
            data::Query(QStringLiteral("SELECT UserName , Password  FROM 超级用户 ")));
        if (!(users->bof() && users->eof())) {
            users->moveFirst();
            const QString userName = txtUserName->text();
            const QString password = txtPassword->text();
            while (!users->eof()) {
                if (data::equalsText(users->value(QStringLiteral("UserName")), userName)) {
                    const PasswordCheck check =
                        checkPassword(password, users->value(QStringLiteral("Password")));
                    // A row with the right name but another password does not end the search; a
                    // later row with the same name can still match.
                    if (check != PasswordCheck::NoMatch) {
                        if (check == PasswordCheck::MatchedPlainText) {
                            // SignIn() sets this name as well, but only after the password has
                            // been rewritten, which would be too late for that history entry.
                            data::history::setUser(userName);
                            rewriteAsHash(*users, password);
                        }
                        // Closed before SignIn(), which unloads the dialog and opens the main
                        // window.
                        users->close();
                        SignIn(session::VbTrue);
                        return true;
                    }
                }
                users->moveNext();
            }
        }
        users->close();
    }
    return false;
}

// Shared by both kinds of user. The order matters: the user name is read while the dialog still
// exists, and the session's flag is set before the main window opens.
void DlgLogin::SignIn(qint16 superUser) {
    // The name the change history records for this run's changes; an ordinary user writes
    // nothing.
    data::history::setUser(superUser == session::VbTrue ? txtUserName->text() : QString());
    session::IsSuperUser = superUser;
    // Must come before the unload, or Form_Unload() would close the connection the main window is
    // about to use.
    LoginSucceeded = session::VbTrue;
    platform::Forms::unload(this);
    // From here on only session functions are called, and nothing of the unloaded dialog is
    // touched.
    session::ShowMainWindow();
    session::SignedIn();
}

// The dialog stays open with the user name unchanged. Callers pass false when they have already
// shown a message of their own.
void DlgLogin::RefuseSignIn(bool withMessage) {
    if (withMessage)
        platform::MsgBox(QStringLiteral("无效密码或用户名请重试!"), platform::Buttons::Ok,
                         platform::Icon::None, QStringLiteral("Login"), this);
    // The next typing replaces the whole text.
    txtPassword->setFocus();
    txtPassword->selectAll();
}

void DlgLogin::cmdCancel_Click() {
    // Makes Form_Unload() close the connection.
    LoginSucceeded = session::VbFalse;
    platform::Forms::unload(this);
}

void DlgLogin::Form_Unload() {
    // After a sign-in the connection stays open for the main window.
    if (LoginSucceeded == session::VbTrue)
        return;
    // Reached after a cancel, a failed open or a close without signing in.
    session::CloseDbConnection();
}

} // namespace auth
