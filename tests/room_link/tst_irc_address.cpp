// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing an IRC room through SVW_ROOM: well-formed addresses and what each
// part means, channel keys, malformed ones refused with a sentence that says
// why, the nick from SVW_NICK or the login name, the account to identify as,
// and the extra CA file.

#include "irc_address.h"
#include "irc_room.h"
#include "room_factory.h"

#include "irc_names.h"

#include <QProcess>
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
    void readsChannelKeys_data();
    void readsChannelKeys();
    void factoryMakesIrcRooms();
    void suggestedNicksAreValid();
    void takesTheAccountFromCredentialsOrEnvironment();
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
    // Servers name their own limit (CHANNELLEN); the address takes up to 200.
    QTest::newRow("long channel") << "irc://h/#" + QString(199, u'x') << false << "h" << 6667
                                  << "fallback"
                                  << "" << u"#"_s + QString(199, u'x');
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
    QTest::newRow("channel too long") << "irc://h/#" + QString(200, u'x') << "ann"
                                      << "at most 200 bytes";
    QTest::newRow("query other than the key") << "irc://h/#c?x=1"
                                              << "ann"
                                              << "only thing";
    QTest::newRow("key and more") << "irc://h/%23c?key=a&x=1"
                                  << "ann"
                                  << "only thing";
    QTest::newRow("empty key") << "irc://h/#c?key="
                               << "ann"
                               << "empty";
    QTest::newRow("space in key") << "irc://h/#c?key=a%20b"
                                  << "ann"
                                  << "no space";
    QTest::newRow("comma in key") << "irc://h/#c?key=a%2Cb"
                                  << "ann"
                                  << "comma";
    QTest::newRow("key before channel") << "irc://h/?key=k#c"
                                        << "ann"
                                        << "after the channel";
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

void TestIrcAddress::readsChannelKeys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("key");
    // After a bare '#' the '?' is part of the URL's fragment: taken apart,
    // not joined as a channel named "#c?key=...".
    QTest::newRow("after #channel") << "irc://h/#c?key=sesame"
                                    << "#c"
                                    << "sesame";
    QTest::newRow("after %23channel") << "irc://h/%23c?key=sesame"
                                      << "#c"
                                      << "sesame";
    QTest::newRow("percent-decoded")
        << "irc://h/#caf%C3%A9?key=a%3Fb%23c%C3%A9" << u"#café"_s << u"a?b#cé"_s;
    QTest::newRow("ampersand encoded") << "irc://h/#c?key=a%26b"
                                       << "#c"
                                       << "a&b";
    QTest::newRow("plus is a plus") << "irc://h/#c?key=a+b"
                                    << "#c"
                                    << "a+b";
    QTest::newRow("no key") << "irc://h/#c"
                            << "#c"
                            << "";
}

void TestIrcAddress::readsChannelKeys()
{
    QFETCH(QString, text);
    QString error;
    const std::optional<IrcAddress> address = parseIrcAddress(text, "ann", &error);
    QVERIFY2(address, qPrintable(error));
    QTEST(address->channel, "channel");
    QTEST(address->channelKey, "key");
    if (!address->channelKey.isEmpty())
        QVERIFY(!address->displayText().contains(address->channelKey));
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

void TestIrcAddress::suggestedNicksAreValid()
{
    // Too long as it stands: the nick suggested instead is one every server
    // takes.
    const QString tooLong = u"a"_s + QString(64, u'b');
    qputenv("SVW_NICK", tooLong.toUtf8());
    QString error;
    QVERIFY(!createChatRoomControl("irc://irc.invalid/#svw", defaultNick(), &error));
    const qsizetype open = error.indexOf("such as \"");
    QVERIFY2(open >= 0, qPrintable(error));
    const QString suggested = error.mid(open + 9).section(u'"', 0, 0);
    QVERIFY2(isValidIrcNick(suggested, kIrcMinNickLength), qPrintable(suggested));
    QVERIFY(suggested != tooLong);
    qunsetenv("SVW_NICK");
    // A login name too long for a nick is cut, not refused.
    auto room = createChatRoomControl("irc://irc.invalid/#svw", tooLong + "c", &error);
    QVERIFY2(room, qPrintable(error));
    QCOMPARE(qobject_cast<IrcRoom*>(room.get())->nick(), tooLong.left(64));
}

void TestIrcAddress::takesTheAccountFromCredentialsOrEnvironment()
{
    const auto mechanism = [](const std::unique_ptr<ChatRoomControl>& room) {
        return qobject_cast<IrcRoom*>(room.get())->saslMechanism();
    };
    QString error;
    qputenv("SVW_IRC_ACCOUNT", "ann");
    qputenv("SVW_IRC_ACCOUNT_PASSWORD", "pw");
    auto room = createChatRoomControl("irc://irc.invalid/#c", "ann", &error);
    QVERIFY2(room, qPrintable(error));
    QCOMPARE(mechanism(room), u"PLAIN"_s);

    // An account without its password is a mistake to mend, not a silent
    // connection without identifying; the dialog's account wins.
    qunsetenv("SVW_IRC_ACCOUNT_PASSWORD");
    QVERIFY(!createChatRoomControl("irc://irc.invalid/#c", "ann", &error));
    QVERIFY2(error.contains("\"ann\"") && error.contains("SVW_IRC_ACCOUNT_PASSWORD"),
             qPrintable(error));
    RoomCredentials credentials;
    credentials.saslAccount = "bea";
    credentials.saslPassword = "pw";
    room = createChatRoomControl("irc://irc.invalid/#c", "ann", credentials, &error);
    QVERIFY2(room, qPrintable(error));
    QCOMPARE(mechanism(room), u"PLAIN"_s);
    qunsetenv("SVW_IRC_ACCOUNT");

    // A client certificate: a PEM file with the certificate and its key,
    // over TLS only.
    QTemporaryDir dir;
    const QString pem = dir.filePath("client.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", pem, "-out",
                              dir.filePath("cert.pem"), "-days", "2", "-subj", "/CN=ann"});
    QVERIFY(openssl.waitForFinished() && openssl.exitCode() == 0);
    QFile keyFile(pem);
    QFile certificateFile(dir.filePath("cert.pem"));
    QVERIFY(keyFile.open(QIODevice::ReadOnly) && certificateFile.open(QIODevice::ReadOnly));
    const QByteArray key = keyFile.readAll();
    const QByteArray certificate = certificateFile.readAll();
    // Either order, as people put the two together.
    for (const QByteArray& contents : {key + certificate, certificate + key}) {
        QFile both(dir.filePath("both.pem"));
        QVERIFY(both.open(QIODevice::WriteOnly | QIODevice::Truncate));
        both.write(contents);
        both.close();
        qputenv("SVW_IRC_CERT", QFile::encodeName(both.fileName()));
        room = createChatRoomControl("ircs://irc.invalid/#c", "ann", &error);
        QVERIFY2(room, qPrintable(error));
        QCOMPARE(mechanism(room), u"EXTERNAL"_s);
    }
    QVERIFY(!createChatRoomControl("irc://irc.invalid/#c", "ann", &error));
    QVERIFY2(error.contains("only over TLS"), qPrintable(error));
    qputenv("SVW_IRC_CERT", QFile::encodeName(dir.filePath("cert.pem"))); // no key
    QVERIFY(!createChatRoomControl("ircs://irc.invalid/#c", "ann", &error));
    QVERIFY2(error.contains("SVW_IRC_CERT") && error.contains("private key"), qPrintable(error));
    qunsetenv("SVW_IRC_CERT");
}

QTEST_GUILESS_MAIN(TestIrcAddress)
#include "tst_irc_address.moc"
