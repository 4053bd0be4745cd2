// SPDX-License-Identifier: GPL-3.0-or-later
// Which room the program starts in (SVW_ROOM, else the argument, else the
// room chosen last, else the local room), and how the rooms chosen are kept
// in the user's configuration: the last one, the recent ones in order and
// each once, in $XDG_CONFIG_HOME, never a secret.

#include "program_room_keeper.h"
#include "room_memory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace svw;
using namespace Qt::StringLiterals;

class TestRoomMemory : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_config = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
    }

    void startRoomOrder()
    {
        RoomMemory memory;
        using From = StartRoom::From;
        // Nothing anywhere: the local room, and nobody chose it.
        StartRoom start = startRoom(std::nullopt, QString(), memory);
        QCOMPARE(start.address, QString());
        QVERIFY(!start.chosen);
        QCOMPARE(start.from, From::Default);

        memory.remember(u"local:attic"_s);
        start = startRoom(std::nullopt, QString(), memory);
        QCOMPARE(start.address, u"local:attic"_s);
        QCOMPARE(start.from, From::Memory);

        start = startRoom(std::nullopt, u"irc://h/#c"_s, memory);
        QCOMPARE(start.address, u"irc://h/#c"_s);
        QCOMPARE(start.from, From::Argument);

        // SVW_ROOM wins over both, even set empty (the local room).
        start = startRoom(QString(), u"irc://h/#c"_s, memory);
        QCOMPARE(start.address, QString());
        QVERIFY(start.chosen);
        QCOMPARE(start.from, From::Environment);
    }

    void recentRoomsInOrderEachOnceAndFew()
    {
        RoomMemory memory;
        QCOMPARE(QDir::cleanPath(memory.file()),
                 QDir(m_config->path()).filePath(u"svw/svw.conf"_s));
        for (int i = 0; i < 12; ++i)
            memory.remember(u"local:room%1"_s.arg(i));
        memory.remember(u"local:room9"_s);
        const QStringList recent = RoomMemory().recentRooms();
        QCOMPARE(recent.size(), RoomMemory::kRecentRooms);
        QCOMPARE(recent.first(), u"local:room9"_s);
        QCOMPARE(recent.count(u"local:room9"_s), 1);
        QCOMPARE(recent[1], u"local:room11"_s);
        QVERIFY(!recent.contains(u"local:room3"_s));
        QCOMPARE(RoomMemory().lastRoom(), u"local:room9"_s);
    }

    void enteredRoomIsRememberedWithoutItsSecrets()
    {
        ProgramRoomKeeper keeper(RoomMemory(), nullptr, nullptr);
        RoomChoice choice{u"irc://ann@127.0.0.1:1/#grove"_s, {}};
        choice.credentials.serverPassword = u"server-secret-1"_s;
        choice.credentials.saslAccount = u"ann-account"_s;
        choice.credentials.saslPassword = u"sasl-secret-2"_s;
        QString error;
        QVERIFY2(keeper.enter(choice, &error), qPrintable(error));
        // The account is no secret: a later run knows it without a keyring;
        // the passwords it does not.
        const RoomCredentials later =
            ProgramRoomKeeper(RoomMemory(), nullptr, nullptr).knownCredentials(choice.address);
        QCOMPARE(later.saslAccount, u"ann-account"_s);
        QCOMPARE(later.saslPassword, QString());
        QCOMPARE(keeper.currentAddress(), choice.address);
        QCOMPARE(RoomMemory().lastRoom(), choice.address);
        // Known for this run, written nowhere.
        QCOMPARE(keeper.knownCredentials(choice.address).saslPassword, u"sasl-secret-2"_s);
        QFile file(RoomMemory().file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QVERIFY(written.contains("127.0.0.1:1/#grove"));
        QVERIFY(!written.contains("server-secret-1"));
        QVERIFY(!written.contains("sasl-secret-2"));

        // A room that cannot be made is not remembered.
        QVERIFY(!keeper.enter(RoomChoice{u"local:no spaces"_s, {}}, &error));
        QCOMPARE(RoomMemory().lastRoom(), choice.address);
        QCOMPARE(keeper.currentAddress(), choice.address);
    }

    // A client certificate's path is remembered with the room, as the
    // account is, and comes back with its secrets.
    void certificatePathIsRemembered()
    {
        const QString address = u"ircs://cat@127.0.0.1:1/#grove"_s;
        RoomMemory::SecretsNeeded needed;
        needed.clientCertificate = u"/home/cat/cat.pem"_s;
        RoomMemory().rememberSecretsNeeded(address, needed);
        QCOMPARE(RoomMemory().secretsNeeded(address).clientCertificate, u"/home/cat/cat.pem"_s);
        ProgramRoomKeeper keeper(RoomMemory(), nullptr, nullptr);
        QCOMPARE(keeper.knownCredentials(address).clientCertificate, u"/home/cat/cat.pem"_s);
        RoomMemory().rememberSecretsNeeded(address, RoomMemory::SecretsNeeded());
        QCOMPARE(RoomMemory().secretsNeeded(address).clientCertificate, QString());
    }

    void secretsAreAskedForWhenNoKeyringKeepsThem()
    {
        const QString address = u"irc://ann@127.0.0.1:1/#grove"_s;
        {
            ProgramRoomKeeper first(RoomMemory(), nullptr, nullptr);
            RoomChoice choice{address, {}};
            choice.credentials.saslAccount = u"ann_acct"_s;
            choice.credentials.saslPassword = u"sasl-secret-3"_s;
            QString error;
            QVERIFY2(first.enter(choice, &error), qPrintable(error));
            QVERIFY(first.secretsNote().contains(u"memory only"_s));
        }
        // The next start: the account is remembered, the password asked for
        // once, and kept in memory for the run.
        QStringList asked;
        ProgramRoomKeeper next(RoomMemory(), nullptr, [&asked](const QString& question) {
            asked << question;
            return std::optional(u"typed-again"_s);
        });
        QString error;
        const StartRoom start = startRoom(std::nullopt, QString(), RoomMemory());
        QCOMPARE(start.address, address);
        QVERIFY2(next.start(start, &error), qPrintable(error));
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked[0].contains(u"ann_acct"_s));
        QCOMPARE(next.knownCredentials(address).saslPassword, u"typed-again"_s);
        QCOMPARE(next.knownCredentials(address).saslAccount, u"ann_acct"_s);

        QFile file(RoomMemory().file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QVERIFY(written.contains("ann_acct"));
        QVERIFY(!written.contains("sasl-secret-3"));
        QVERIFY(!written.contains("typed-again"));
    }

    // An XMPP room's address holds the room alone: the account, server and
    // nick are remembered beside it, its password only in the keyring.
    void xmppAccountIsRememberedAndItsPasswordAskedFor()
    {
        qunsetenv("SVW_XMPP_JID");
        qunsetenv("SVW_XMPP_PASSWORD");
        qunsetenv("SVW_XMPP_CAFILE");
        const QString address = u"xmpp:den@conference.localhost?join"_s;
        QStringList asked;
        const auto asker = [&asked](const QString& question) {
            asked << question;
            return std::optional(u"typed-xmpp-6"_s);
        };
        {
            ProgramRoomKeeper first(RoomMemory(), nullptr, asker);
            RoomChoice choice{address, {}};
            choice.credentials.saslAccount = u"zoe@localhost"_s;
            choice.credentials.server = u"127.0.0.1:1"_s; // nothing listens
            choice.credentials.nick = u"zed"_s;
            QString error;
            // No password typed, kept or in the environment: asked for once.
            const auto room = first.enter(choice, &error);
            QVERIFY2(room, qPrintable(error));
            QCOMPARE(asked.size(), 1);
            QVERIFY2(asked[0].contains(u"zoe@localhost"_s) && asked[0].contains(address),
                     qPrintable(asked[0]));
            QVERIFY(room->roomDescription().endsWith(u" as zed"_s));
            QCOMPARE(first.knownCredentials(address).saslPassword, u"typed-xmpp-6"_s);
        }
        // The next start, without SVW_XMPP_JID: the account, server and nick
        // come from the configuration, the password is asked for once more.
        asked.clear();
        ProgramRoomKeeper next(RoomMemory(), nullptr, asker);
        QString error;
        const auto room = next.start(startRoom(std::nullopt, QString(), RoomMemory()), &error);
        QVERIFY2(room, qPrintable(error));
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked[0].contains(u"zoe@localhost"_s));
        QVERIFY(room->roomDescription().endsWith(u" as zed"_s));
        const RoomCredentials known = next.knownCredentials(address);
        QCOMPARE(known.server, u"127.0.0.1:1"_s);
        QCOMPARE(known.saslPassword, u"typed-xmpp-6"_s);
        QFile file(RoomMemory().file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QVERIFY(written.contains("zoe@localhost"));
        QVERIFY(!written.contains("typed-xmpp-6"));

        // The environment's password is enough: nobody is asked.
        asked.clear();
        qputenv("SVW_XMPP_PASSWORD", "from-env");
        ProgramRoomKeeper third(RoomMemory(), nullptr, asker);
        QVERIFY2(third.start(startRoom(std::nullopt, QString(), RoomMemory()), &error),
                 qPrintable(error));
        QCOMPARE(asked, QStringList());
        qunsetenv("SVW_XMPP_PASSWORD");

        // Declined: the room is not made, and it says what it lacks.
        ProgramRoomKeeper declined(RoomMemory(), nullptr,
                                   [](const QString&) { return std::optional<QString>(); });
        QVERIFY(!declined.start(startRoom(std::nullopt, QString(), RoomMemory()), &error));
        QVERIFY2(error.contains(u"password"_s), qPrintable(error));
    }

    void xmppRoomFromTheEnvironmentShowsItsAccount()
    {
        // Started with SVW_ROOM and the account in the environment: the
        // dialog shows the account, server and nick, never the password.
        qputenv("SVW_XMPP_JID", "env@localhost");
        qputenv("SVW_XMPP_SERVER", "127.0.0.1:1");
        qputenv("SVW_NICK", "envnick");
        qputenv("SVW_XMPP_PASSWORD", "env-secret");
        const ProgramRoomKeeper keeper(RoomMemory(), nullptr, nullptr);
        const RoomCredentials shown = keeper.knownCredentials(u"xmpp:den@muc.localhost?join"_s);
        const RoomCredentials irc = keeper.knownCredentials(u"irc://irc.example.net/#den"_s);
        qunsetenv("SVW_XMPP_JID");
        qunsetenv("SVW_XMPP_SERVER");
        qunsetenv("SVW_NICK");
        qunsetenv("SVW_XMPP_PASSWORD");
        QCOMPARE(shown.saslAccount, u"env@localhost"_s);
        QCOMPARE(shown.server, u"127.0.0.1:1"_s);
        QCOMPARE(shown.nick, u"envnick"_s);
        QCOMPARE(shown.saslPassword, QString());
        QCOMPARE(irc.saslAccount, QString()); // an IRC address names its own nick
    }

    void passwordInTheArgumentIsNotRemembered()
    {
        ProgramRoomKeeper keeper(RoomMemory(), nullptr, nullptr);
        const QString given = u"irc://ann:pass%40word@127.0.0.1:1/#grove"_s;
        QString error;
        QVERIFY2(keeper.start(startRoom(std::nullopt, given, RoomMemory()), &error),
                 qPrintable(error));
        const QString address = u"irc://ann@127.0.0.1:1/#grove"_s;
        QCOMPARE(RoomMemory().lastRoom(), address);
        QCOMPARE(keeper.currentAddress(), address);
        QCOMPARE(keeper.knownCredentials(address).serverPassword, u"pass@word"_s);
        QFile file(RoomMemory().file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QVERIFY(!written.contains("pass@word"));
        QVERIFY(!written.contains("pass%40word"));
    }

private:
    std::unique_ptr<QTemporaryDir> m_config;
};

QTEST_GUILESS_MAIN(TestRoomMemory)
#include "tst_room_memory.moc"
