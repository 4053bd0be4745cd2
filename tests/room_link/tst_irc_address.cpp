// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing an IRC room through SVW_ROOM: well-formed addresses and what each
// part means, malformed ones refused with a sentence that says why, the nick
// from SVW_NICK or the login name, and the extra CA file.

#include "irc_address.h"
#include "irc_room.h"
#include "room_factory.h"

#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

using namespace svw;
using namespace Qt::StringLiterals;

class TestIrcAddress : public QObject
{
    Q_OBJECT

private slots:
    void readsAddresses_data();
    void readsAddresses();
    void refusesMalformedAddresses_data();
    void refusesMalformedAddresses();
    void factoryMakesIrcRooms();
    void readsTheExtraCaFile();
};

void TestIrcAddress::readsAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("channel");

    QTest::newRow("plain, defaults")
        << "irc://irc.example.net/#svw" << false << "irc.example.net" << 6667 << "fallback"
        << ""
        << "#svw";
    QTest::newRow("tls, defaults")
        << "ircs://irc.libera.chat/#svw" << true << "irc.libera.chat" << 6697 << "fallback"
        << ""
        << "#svw";
    QTest::newRow("everything") << "ircs://ann:se%20cret@irc.example.net:7000/##grp" << true
                                << "irc.example.net" << 7000 << "ann"
                                << "se cret"
                                << "##grp";
    QTest::newRow("nick only") << "irc://ann@h/#c" << false << "h" << 6667 << "ann"
                               << ""
                               << "#c";
    QTest::newRow("encoded channel sign") << "irc://h/%23c" << false << "h" << 6667 << "fallback"
                                          << ""
                                          << "#c";
    QTest::newRow("ampersand channel") << "irc://h/&local" << false << "h" << 6667 << "fallback"
                                       << ""
                                       << "&local";
    QTest::newRow("upper-case scheme") << "IRCS://h/#c" << true << "h" << 6697 << "fallback"
                                       << ""
                                       << "#c";
    QTest::newRow("IPv6 host") << "irc://[::1]:6668/#c" << false << "::1" << 6668 << "fallback"
                               << ""
                               << "#c";
    QTest::newRow("UTF-8 channel") << "irc://h/#caf%C3%A9" << false << "h" << 6667 << "fallback"
                                   << "" << u"#café"_s;
}

void TestIrcAddress::readsAddresses()
{
    QFETCH(QString, text);
    QString error;
    const std::optional<IrcAddress> address = parseIrcAddress(text, "fallback", &error);
    QVERIFY2(address, qPrintable(error));
    QVERIFY(isIrcRoomChoice(text));
    QTEST(address->tls, "tls");
    QTEST(address->host, "host");
    QTEST(int(address->port), "port");
    QTEST(address->nick, "nick");
    QTEST(address->password, "password");
    QTEST(address->channel, "channel");
    QVERIFY(!address->displayText().contains("cret"));
}

void TestIrcAddress::refusesMalformedAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fallbackNick");
    QTest::addColumn<QString>("why");

    QTest::newRow("no channel") << "irc://h"
                                << "ann"
                                << "names no channel";
    QTest::newRow("empty channel") << "irc://h/"
                                   << "ann"
                                   << "names no channel";
    QTest::newRow("channel without sign") << "irc://h/svw"
                                          << "ann"
                                          << "must begin with # or &";
    QTest::newRow("comma in channel") << "irc://h/#a,b"
                                      << "ann"
                                      << "not a channel name";
    QTest::newRow("path and fragment") << "irc://h/x#c"
                                       << "ann"
                                       << "right after the server";
    QTest::newRow("space") << "irc://h/#a b"
                           << "ann"
                           << "space";
    QTest::newRow("control character") << "irc://h/#a\x07"
                                       << "ann"
                                       << "control character";
    QTest::newRow("no host") << "irc:///#c"
                             << "ann"
                             << "no server";
    QTest::newRow("port zero") << "irc://h:0/#c"
                               << "ann"
                               << "port";
    QTest::newRow("port too large") << "irc://h:70000/#c"
                                    << "ann"
                                    << "well-formed";
    QTest::newRow("port not a number") << "irc://h:abc/#c"
                                       << "ann"
                                       << "well-formed";
    QTest::newRow("query") << "irc://h/?x=1#c"
                           << "ann"
                           << "query";
    QTest::newRow("bad nick in address") << "irc://1ann@h/#c"
                                         << "ann"
                                         << "not a valid IRC nick";
    QTest::newRow("bad fallback nick") << "irc://h/#c"
                                       << "a.b"
                                       << "not a valid IRC nick";
    QTest::newRow("no nick at all") << "irc://h/#c"
                                    << ""
                                    << "SVW_NICK";
    QTest::newRow("password without nick") << "irc://:pw@h/#c"
                                           << "ann"
                                           << "without a nick";
    QTest::newRow("other scheme") << "http://h/#c"
                                  << "ann"
                                  << "irc:// or ircs://";
}

void TestIrcAddress::refusesMalformedAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, fallbackNick);
    QFETCH(QString, why);
    QString error;
    QVERIFY(!parseIrcAddress(text, fallbackNick, &error));
    QVERIFY2(error.contains(why), qPrintable(error));
    QVERIFY2(error.contains("irc://[nick[:password]@]host[:port]/#channel"), qPrintable(error));
}

void TestIrcAddress::factoryMakesIrcRooms()
{
    qunsetenv("SVW_IRC_CAFILE");
    qputenv("SVW_NICK", "chosen");
    QString error;
    auto room = createChatRoomControl("ircs://irc.invalid/#svw", defaultNick(), &error);
    QVERIFY2(room, qPrintable(error));
    auto* irc = qobject_cast<IrcRoom*>(room.get());
    QVERIFY(irc);
    QCOMPARE(irc->nick(), QString("chosen"));
    QVERIFY(irc->address().tls);

    // A nick the user set must be valid as it stands ...
    // The message names the setting to mend and what a nick may be.
    qputenv("SVW_NICK", "ann.smith");
    QVERIFY(!createChatRoomControl("irc://irc.invalid/#svw", defaultNick(), &error));
    QVERIFY2(error.contains("SVW_NICK is \"ann.smith\"") &&
                 error.contains("begins with a letter") && error.contains("\"annsmith\""),
             qPrintable(error));
    // A nick in the address wins over a bad SVW_NICK.
    room = createChatRoomControl("irc://bea@irc.invalid/#svw", defaultNick(), &error);
    QVERIFY2(room, qPrintable(error));
    QCOMPARE(qobject_cast<IrcRoom*>(room.get())->nick(), QString("bea"));
    // The channel learns the login's name and no real name, not the program.
    QCOMPARE(qobject_cast<IrcRoom*>(room.get())->roomDescription(),
             QString("#svw on irc.invalid:6667 as bea"));
    const passwd* login = ::getpwuid(::geteuid());
    QVERIFY(login);
    QCOMPARE(ircUserNameFromLogin(), QString::fromLocal8Bit(login->pw_name).left(10));
    // ... one from the login name is made valid.
    qunsetenv("SVW_NICK");
    room = createChatRoomControl("irc://irc.invalid/#svw", "first.last", &error);
    QVERIFY2(room, qPrintable(error));
    QCOMPARE(qobject_cast<IrcRoom*>(room.get())->nick(), QString("firstlast"));

    QVERIFY(!createChatRoomControl("irc://irc.invalid/nochannel", "ann", &error));
    QVERIFY(error.contains("must begin with # or &"));
    // A bad scheme is not an IRC choice; the factory's message lists them.
    QVERIFY(!createChatRoomControl("irx://h/#c", "ann", &error));
    QVERIFY2(error.contains("irc://"), qPrintable(error));
}

void TestIrcAddress::readsTheExtraCaFile()
{
    QTemporaryDir dir;
    QString error;

    qputenv("SVW_IRC_CAFILE", QFile::encodeName(dir.filePath("missing.pem")));
    QVERIFY(!createChatRoomControl("ircs://irc.invalid/#c", "ann", &error));
    QVERIFY2(error.contains("cannot be read"), qPrintable(error));

    QFile junk(dir.filePath("junk.pem"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a certificate\n");
    junk.close();
    qputenv("SVW_IRC_CAFILE", QFile::encodeName(junk.fileName()));
    QVERIFY(!createChatRoomControl("ircs://irc.invalid/#c", "ann", &error));
    QVERIFY2(error.contains("holds no certificate"), qPrintable(error));

    // A real certificate (one of the system's) is taken.
    const QString systemCa = "/etc/ssl/certs/ca-certificates.crt";
    if (QFile::exists(systemCa)) {
        qputenv("SVW_IRC_CAFILE", QFile::encodeName(systemCa));
        QVERIFY2(createChatRoomControl("ircs://irc.invalid/#c", "ann", &error), qPrintable(error));
    }
    qunsetenv("SVW_IRC_CAFILE");
}

QTEST_GUILESS_MAIN(TestIrcAddress)
#include "tst_irc_address.moc"
