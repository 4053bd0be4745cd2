// SPDX-License-Identifier: GPL-3.0-or-later
// The room dialog without a room behind it: IRC addresses written and read
// back (the channel's key, the port, the nick left out of an invitation),
// the network list, and the dialog filled in, pasted into, refused and
// accepted as a user works it, on its IRC and XMPP pages.

#include "irc_place.h"
#include "room_dialog.h"
#include "room_kind_pages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

using namespace svw;
using namespace Qt::StringLiterals;

namespace {

// A keeper with a remembered room and its secrets, and no rooms to make.
class MemoryKeeper : public RoomKeeper
{
public:
    QString currentAddress() const override { return current; }
    QStringList recentRooms() const override { return recent; }
    RoomCredentials knownCredentials(const QString& address) const override
    {
        return address == current ? secrets : RoomCredentials();
    }
    QString secretsNote() const override { return u"kept nowhere"_s; }
    std::unique_ptr<ChatRoomControl> enter(const RoomChoice&, QString* error) override
    {
        *error = u"no rooms here"_s;
        return nullptr;
    }

    QString current = u"local"_s;
    QStringList recent;
    RoomCredentials secrets;
};

template<typename T> T* find(QWidget* dialog, const char* name)
{
    auto* control = dialog->findChild<T*>(QLatin1String(name));
    if (!control)
        qWarning("no control %s", name);
    return control;
}

} // namespace

class TestRoomDialog : public QObject
{
    Q_OBJECT

private slots:
    void addressesReadBackAsWritten_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<quint16>("port");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("address");
        QTest::newRow("usual TLS port left out")
            << true << quint16(6697) << QString() << u"ircs://ann@irc.example.net/#grove"_s;
        QTest::newRow("other port kept")
            << false << quint16(7000) << QString() << u"irc://ann@irc.example.net:7000/#grove"_s;
        QTest::newRow("usual plain port left out")
            << false << quint16(6667) << QString() << u"irc://ann@irc.example.net/#grove"_s;
        QTest::newRow("key with characters an address uses itself")
            << true << quint16(6697) << u"a b#c?key=%&d"_s
            << u"ircs://ann@irc.example.net/#grove?key=a%20b%23c%3Fkey%3D%25%26d"_s;
    }
    void addressesReadBackAsWritten()
    {
        QFETCH(bool, tls);
        QFETCH(quint16, port);
        QFETCH(QString, key);
        QFETCH(QString, address);
        const IrcPlace place{tls, u"irc.example.net"_s, port, u"#grove"_s, key, u"ann"_s};
        QCOMPARE(ircPlaceAddress(place), address);

        QString error;
        const std::optional<IrcPlace> read = readIrcPlace(address, &error);
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(read->tls, tls);
        QCOMPARE(read->host, place.host);
        QCOMPARE(read->port, port);
        QCOMPARE(read->channel, place.channel);
        QCOMPARE(read->channelKey, key);
        QCOMPARE(read->nick, place.nick);
    }

    void invitationLeavesTheNickAndPasswordsOut()
    {
        const IrcPlace place{true, u"irc.example.net"_s, 6697, u"#grove"_s, u"k"_s, u"ann"_s};
        QCOMPARE(ircPlaceAddress(place, false), u"ircs://irc.example.net/#grove?key=k"_s);
        // A password in a pasted address is not taken into the place.
        QString error;
        const auto read = readIrcPlace(u"ircs://bob:secret@irc.example.net/#grove"_s, &error);
        QVERIFY2(read, qPrintable(error));
        QVERIFY(!ircPlaceAddress(*read).contains(u"secret"_s));
        QCOMPARE(readIrcPlace(u"ircs://irc.example.net/"_s, &error), std::nullopt);
        QVERIFY(error.contains(u"channel"_s));
    }

    void networkListIsData()
    {
        const QList<IrcNetwork> read = ircNetworksFromJson(
            R"([{"name":"A","host":"a.example","port":6697},{"name":"B","host":"b.example"},
                {"host":"c.example","port":6697}])");
        QCOMPARE(read.size(), 1);
        QCOMPARE(read[0].host, u"a.example"_s);

        QStringList names;
        for (const IrcNetwork& network : knownIrcNetworks()) {
            names << network.name;
            QVERIFY2(network.port == 6697, qPrintable(network.name));
        }
        for (const char* wanted : {"Libera.Chat", "OFTC", "EFnet", "IRCnet", "Rizon", "hackint"})
            QVERIFY2(names.contains(QLatin1String(wanted)), wanted);
    }

    void ircPageGivesAddressAndSecretsApart()
    {
        RoomDialog dialog(nullptr, u"zoe"_s);
        find<QTabWidget>(&dialog, "roomKinds")->setCurrentIndex(1);
        auto* network = find<QComboBox>(&dialog, "ircNetwork");
        network->setCurrentIndex(network->findText(u"OFTC"_s));
        // A known network's server is the list's.
        QCOMPARE(find<QLineEdit>(&dialog, "ircHost")->text(), u"irc.oftc.net"_s);
        QVERIFY(!find<QLineEdit>(&dialog, "ircHost")->isEnabled());
        QCOMPARE(find<QLineEdit>(&dialog, "ircNick")->text(), u"zoe"_s);

        QVERIFY2(find<QLabel>(&dialog, "meetingText")
                     ->text()
                     .contains(u"(irc.oftc.net, port 6697 with TLS) and the same channel, each"_s),
                 qPrintable(find<QLabel>(&dialog, "meetingText")->text()));
        find<QLineEdit>(&dialog, "ircChannel")->setText(u"grove"_s);
        find<QLineEdit>(&dialog, "ircChannelKey")->setText(u"oak"_s);
        find<QLineEdit>(&dialog, "ircServerPassword")->setText(u"pass-1"_s);
        find<QLineEdit>(&dialog, "ircSaslAccount")->setText(u"zoe_acct"_s);
        find<QLineEdit>(&dialog, "ircSaslPassword")->setText(u"sasl-2"_s);
        find<QLineEdit>(&dialog, "ircClientCertificate")->setText(u" /home/zoe/zoe.pem "_s);
        QVERIFY(find<QLabel>(&dialog, "meetingText")->text().contains(u"OFTC"_s));
        QVERIFY(find<QLabel>(&dialog, "meetingText")->text().contains(u"#grove"_s));

        // Copied for friends: where to go, with the key they need, and
        // nothing of the user's own.
        find<QPushButton>(&dialog, "copyInvitation")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), u"ircs://irc.oftc.net/#grove?key=oak"_s);

        find<QPushButton>(&dialog, "enterRoom")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const RoomChoice choice = dialog.choice();
        QCOMPARE(choice.address, u"ircs://zoe@irc.oftc.net/#grove?key=oak"_s);
        QCOMPARE(choice.credentials.serverPassword, u"pass-1"_s);
        QCOMPARE(choice.credentials.saslAccount, u"zoe_acct"_s);
        QCOMPARE(choice.credentials.saslPassword, u"sasl-2"_s);
        QCOMPARE(choice.credentials.clientCertificate, u"/home/zoe/zoe.pem"_s);
        // Nor does the invitation name the certificate.
        QVERIFY(!QGuiApplication::clipboard()->text().contains(u"pem"_s));
    }

    void incompleteRoomIsNotEntered()
    {
        RoomDialog dialog(nullptr, u"zoe"_s);
        dialog.show();
        find<QTabWidget>(&dialog, "roomKinds")->setCurrentIndex(1);
        QVERIFY(!find<QPushButton>(&dialog, "copyInvitation")->isEnabled());
        find<QPushButton>(&dialog, "enterRoom")->click();
        QVERIFY(dialog.isVisible());
        QVERIFY(find<QLabel>(&dialog, "roomProblem")->isVisible());
        QVERIFY(find<QLabel>(&dialog, "roomProblem")->text().contains(u"channel"_s));

        find<QTabWidget>(&dialog, "roomKinds")->setCurrentIndex(0);
        find<QLineEdit>(&dialog, "localName")->setText(u"no spaces here"_s);
        find<QPushButton>(&dialog, "enterRoom")->click();
        QVERIFY(dialog.isVisible());

        // Escape leaves without a choice.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    void pastedInvitationFillsTheIrcPage()
    {
        MemoryKeeper keeper;
        RoomDialog dialog(&keeper, u"zoe"_s);
        auto* address = find<QLineEdit>(&dialog, "roomAddress");
        address->setFocus();
        QTest::keyClicks(address, u"irc://chat.example.org:7000/#den?key=x%20y"_s);
        QCOMPARE(find<QTabWidget>(&dialog, "roomKinds")->currentIndex(), 1);
        QCOMPARE(find<QComboBox>(&dialog, "ircNetwork")->currentText(), u"Another server"_s);
        QCOMPARE(find<QLineEdit>(&dialog, "ircHost")->text(), u"chat.example.org"_s);
        QCOMPARE(find<QSpinBox>(&dialog, "ircPort")->value(), 7000);
        QVERIFY(!find<QCheckBox>(&dialog, "ircTls")->isChecked());
        QCOMPARE(find<QLineEdit>(&dialog, "ircChannelKey")->text(), u"x y"_s);
        // The nick stays the user's own.
        QCOMPARE(find<QLineEdit>(&dialog, "ircNick")->text(), u"zoe"_s);
    }

    void opensOnTheCurrentRoomWithItsSecrets()
    {
        MemoryKeeper keeper;
        keeper.current = u"ircs://ann@irc.libera.chat/#grove"_s;
        keeper.recent = {keeper.current, u"local:attic"_s};
        keeper.secrets.saslAccount = u"ann_acct"_s;
        RoomDialog dialog(&keeper, u"zoe"_s);
        QCOMPARE(find<QComboBox>(&dialog, "ircNetwork")->currentText(), u"Libera.Chat"_s);
        QCOMPARE(find<QLineEdit>(&dialog, "ircNick")->text(), u"ann"_s);
        QCOMPARE(find<QLineEdit>(&dialog, "ircSaslAccount")->text(), u"ann_acct"_s);
        QCOMPARE(find<QLabel>(&dialog, "secretsNote")->text(), u"kept nowhere"_s);

        // A recent room fills the page of its kind.
        auto* recent = find<QComboBox>(&dialog, "recentRooms");
        QCOMPARE(recent->count(), 3);
        recent->setCurrentIndex(2);
        emit recent->activated(2);
        QCOMPARE(find<QTabWidget>(&dialog, "roomKinds")->currentIndex(), 0);
        QCOMPARE(find<QLineEdit>(&dialog, "localName")->text(), u"attic"_s);
        QTest::keyClick(find<QPushButton>(&dialog, "enterRoom"), Qt::Key_Return);
        QCOMPARE(dialog.choice().address, u"local:attic"_s);
    }

    void xmppPageGivesTheRoomAloneAndTheRestApart()
    {
        MemoryKeeper keeper;
        RoomDialog dialog(&keeper, u"zoe"_s);
        dialog.show();
        auto* kinds = find<QTabWidget>(&dialog, "roomKinds");
        kinds->setCurrentIndex(2);
        QCOMPARE(kinds->tabText(2), u"&XMPP group chat"_s);
        QVERIFY(!find<QPushButton>(&dialog, "copyInvitation")->isEnabled());
        find<QLineEdit>(&dialog, "xmppRoom")->setText(u" Den@Conference.example.org "_s);
        // A room without an account to log in with is not entered, but
        // friends can be invited to it already.
        find<QPushButton>(&dialog, "enterRoom")->click();
        QVERIFY(dialog.isVisible());
        QVERIFY(find<QLabel>(&dialog, "roomProblem")->text().contains(u"account"_s));
        find<QPushButton>(&dialog, "copyInvitation")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), u"xmpp:den@conference.example.org?join"_s);
        QGuiApplication::clipboard()->clear();
        find<QLineEdit>(&dialog, "xmppAccount")->setText(u"zoe@example.org"_s);
        find<QLineEdit>(&dialog, "xmppPassword")->setText(u"xmpp-pw-4"_s);
        find<QLineEdit>(&dialog, "xmppNick")->setText(u"zed"_s);
        find<QLineEdit>(&dialog, "xmppServer")->setText(u"xmpp.example.org:5223"_s);
        QVERIFY(find<QLabel>(&dialog, "meetingText")
                    ->text()
                    .contains(u"XMPP group chat den@conference.example.org"_s));

        // Copied for friends: the room, nothing of the user's own.
        find<QPushButton>(&dialog, "copyInvitation")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), u"xmpp:den@conference.example.org?join"_s);

        find<QPushButton>(&dialog, "enterRoom")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const RoomChoice choice = dialog.choice();
        QCOMPARE(choice.address, u"xmpp:den@conference.example.org?join"_s);
        QCOMPARE(choice.credentials.saslAccount, u"zoe@example.org"_s);
        QCOMPARE(choice.credentials.saslPassword, u"xmpp-pw-4"_s);
        QCOMPARE(choice.credentials.nick, u"zed"_s);
        QCOMPARE(choice.credentials.server, u"xmpp.example.org:5223"_s);
    }

    void xmppPageRefusesWhatCannotBeEntered()
    {
        RoomDialog dialog(nullptr, u"zoe"_s);
        dialog.show();
        find<QTabWidget>(&dialog, "roomKinds")->setCurrentIndex(2);
        find<QLineEdit>(&dialog, "xmppAccount")->setText(u"zoe@example.org"_s);
        find<QLineEdit>(&dialog, "xmppRoom")->setText(u"den@muc.example/zoe"_s);
        find<QPushButton>(&dialog, "enterRoom")->click();
        QVERIFY(dialog.isVisible());
        QVERIFY(find<QLabel>(&dialog, "roomProblem")->text().contains(u"den@muc.example/zoe"_s));
        QVERIFY(!find<QPushButton>(&dialog, "copyInvitation")->isEnabled());
        find<QLineEdit>(&dialog, "xmppRoom")->setText(u"den@muc.example"_s);
        find<QLineEdit>(&dialog, "xmppServer")->setText(u"host:port"_s);
        find<QPushButton>(&dialog, "enterRoom")->click();
        QVERIFY(dialog.isVisible());
        QVERIFY(find<QLabel>(&dialog, "roomProblem")->text().contains(u"host:port"_s));
        // The password may stay empty: it is asked for when the room is made.
        find<QLineEdit>(&dialog, "xmppServer")->clear();
        find<QPushButton>(&dialog, "enterRoom")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.choice().credentials.saslPassword, QString());
    }

    void pastedXmppAddressFillsTheXmppPage()
    {
        MemoryKeeper keeper;
        RoomDialog dialog(&keeper, u"zoe"_s);
        find<QTabWidget>(&dialog, "roomKinds")->setCurrentIndex(2);
        find<QLineEdit>(&dialog, "xmppAccount")->setText(u"zoe@example.org"_s);
        find<QTabWidget>(&dialog, "roomKinds")->setCurrentIndex(0);
        auto* address = find<QLineEdit>(&dialog, "roomAddress");
        address->setFocus();
        QTest::keyClicks(address, u"xmpp:Den@muc.example?join"_s);
        QCOMPARE(find<QTabWidget>(&dialog, "roomKinds")->currentIndex(), 2);
        QCOMPARE(find<QLineEdit>(&dialog, "xmppRoom")->text(), u"den@muc.example"_s);
        // The account typed before stays: an invitation carries none.
        QCOMPARE(find<QLineEdit>(&dialog, "xmppAccount")->text(), u"zoe@example.org"_s);

        // A friend's invitation that reorders what follows it shows its
        // override, not its trick, in what the dialog says of the room.
        address->clear();
        QGuiApplication::clipboard()->setText(u"xmpp:den\u202Etxt.exe@muc.example?join"_s);
        QTest::keyClick(address, Qt::Key_V, Qt::ControlModifier);
        const QString meeting = find<QLabel>(&dialog, "meetingText")->text();
        QVERIFY2(!meeting.contains(QChar(0x202E)) && meeting.contains(u"den\uFFFDtxt.exe"_s),
                 qPrintable(meeting));
    }

    void recentXmppRoomComesBackWithItsAccount()
    {
        MemoryKeeper keeper;
        keeper.current = u"xmpp:den@muc.example?join"_s;
        keeper.recent = {keeper.current, u"local"_s};
        keeper.secrets.saslAccount = u"zoe@example.org"_s;
        keeper.secrets.server = u"127.0.0.1:5222"_s;
        keeper.secrets.nick = u"zed"_s;
        RoomDialog dialog(&keeper, u"zoe"_s);
        QCOMPARE(find<QTabWidget>(&dialog, "roomKinds")->currentIndex(), 2);
        QCOMPARE(find<QLineEdit>(&dialog, "xmppRoom")->text(), u"den@muc.example"_s);
        QCOMPARE(find<QLineEdit>(&dialog, "xmppAccount")->text(), u"zoe@example.org"_s);
        QCOMPARE(find<QLineEdit>(&dialog, "xmppServer")->text(), u"127.0.0.1:5222"_s);
        QCOMPARE(find<QLineEdit>(&dialog, "xmppNick")->text(), u"zed"_s);

        auto* recent = find<QComboBox>(&dialog, "recentRooms");
        recent->setCurrentIndex(2);
        emit recent->activated(2);
        QCOMPARE(find<QTabWidget>(&dialog, "roomKinds")->currentIndex(), 0);
        recent->setCurrentIndex(1);
        emit recent->activated(1);
        QCOMPARE(find<QTabWidget>(&dialog, "roomKinds")->currentIndex(), 2);
        QTest::keyClick(find<QPushButton>(&dialog, "enterRoom"), Qt::Key_Return);
        QCOMPARE(dialog.choice().address, u"xmpp:den@muc.example?join"_s);
        QCOMPARE(dialog.choice().credentials.server, u"127.0.0.1:5222"_s);
    }

    void accessKeysAreNotSharedOnAPage()
    {
        // Two captions with one Alt key on the same page: the key only
        // cycles between them and never reaches the field it names.
        RoomDialog dialog(nullptr, u"zoe"_s);
        dialog.show();
        auto* kinds = find<QTabWidget>(&dialog, "roomKinds");
        const auto keyOf = [](QString caption) {
            caption.remove(u"&&"_s);
            const qsizetype at = caption.indexOf(u'&');
            return at < 0 || at + 1 >= caption.size() ? QChar() : caption[at + 1].toLower();
        };
        for (int page = 0; page < kinds->count(); ++page) {
            kinds->setCurrentIndex(page);
            QMap<QChar, QString> owners;
            QStringList captions;
            for (int tab = 0; tab < kinds->count(); ++tab)
                captions << kinds->tabText(tab);
            for (auto* label : dialog.findChildren<QLabel*>())
                if (label->isVisible() && label->buddy())
                    captions << label->text();
            for (auto* button : dialog.findChildren<QAbstractButton*>())
                if (button->isVisible())
                    captions << button->text();
            for (const QString& caption : captions) {
                const QChar key = keyOf(caption);
                if (key.isNull())
                    continue;
                QVERIFY2(!owners.contains(key),
                         qPrintable(owners.value(key) + u" and "_s + caption));
                owners.insert(key, caption);
            }
        }
    }

    void everyFieldHasANameAndACaption()
    {
        RoomDialog dialog(nullptr, u"zoe"_s);
        for (const char* name : {"localName", "ircNetwork", "ircHost", "ircPort", "ircChannel",
                                 "ircChannelKey", "ircNick", "ircServerPassword", "ircSaslAccount",
                                 "ircSaslPassword", "ircClientCertificate", "xmppRoom",
                                 "xmppAccount", "xmppPassword", "xmppNick", "xmppServer"}) {
            auto* field = find<QWidget>(&dialog, name);
            QVERIFY(field);
            QVERIFY2(!field->accessibleName().isEmpty(), name);
            auto* label = find<QLabel>(&dialog, (QByteArray(name) + "Label").constData());
            QVERIFY2(label && label->buddy() == field, name);
        }
        QCOMPARE(find<QLineEdit>(&dialog, "ircSaslPassword")->echoMode(), QLineEdit::Password);
        QCOMPARE(find<QLineEdit>(&dialog, "ircServerPassword")->echoMode(), QLineEdit::Password);
        QCOMPARE(find<QLineEdit>(&dialog, "xmppPassword")->echoMode(), QLineEdit::Password);
    }
};

QTEST_MAIN(TestRoomDialog)
#include "tst_room_dialog.moc"
