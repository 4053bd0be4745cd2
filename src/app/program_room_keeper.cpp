// SPDX-License-Identifier: GPL-3.0-or-later
#include "program_room_keeper.h"

#include <QUrl>

#include <cstdio>
#include <utility>

namespace svw {

namespace {

const QString kServerPassword = QStringLiteral("serverPassword");
const QString kSaslPassword = QStringLiteral("saslPassword");

// An address as given may carry a server password (irc://nick:password@...);
// what is remembered never does. Returns the address without it, and it.
std::pair<QString, QString> withoutPassword(const QString& address)
{
    const qsizetype scheme = address.indexOf(QStringLiteral("://"));
    if (scheme < 0)
        return {address, QString()};
    const qsizetype hostStart = scheme + 3;
    const qsizetype pathStart = address.indexOf(QLatin1Char('/'), hostStart);
    const qsizetype at =
        address.lastIndexOf(QLatin1Char('@'), pathStart < 0 ? address.size() - 1 : pathStart - 1);
    if (at < hostStart)
        return {address, QString()};
    const qsizetype colon = address.indexOf(QLatin1Char(':'), hostStart);
    if (colon < 0 || colon > at)
        return {address, QString()};
    const QString password =
        QUrl::fromPercentEncoding(address.mid(colon + 1, at - colon - 1).toUtf8());
    return {address.left(colon) + address.mid(at), password};
}

QString passwordQuestion(const QString& account, const QString& address)
{
    return QStringLiteral("The password of the account %1 for %2:").arg(account, address);
}

// What is remembered with a room besides its secrets.
void takeRemembered(const RoomMemory::SecretsNeeded& needed, RoomCredentials* credentials)
{
    credentials->saslAccount = needed.saslAccount;
    credentials->clientCertificate = needed.clientCertificate;
    credentials->server = needed.server;
    credentials->nick = needed.nick;
}

} // namespace

ProgramRoomKeeper::ProgramRoomKeeper(const RoomMemory& memory, RoomSecrets* secrets, Asker ask)
    : m_memory(memory), m_secrets(secrets), m_ask(std::move(ask))
{}

std::unique_ptr<ChatRoomControl>
ProgramRoomKeeper::make(const QString& address, RoomCredentials& credentials, QString* error)
{
    // A room that would log in with no password (none typed, kept or set in
    // the environment) asks for it rather than fail to log in.
    if (const QString account = accountLackingPassword(address, credentials);
        !account.isEmpty() && m_ask)
        credentials.saslPassword = m_ask(passwordQuestion(account, address)).value_or(QString());
    std::unique_ptr<ChatRoomControl> room =
        createChatRoomControl(address, defaultNick(), credentials, error);
    if (!room)
        return nullptr;
    // The window tells only of trouble; every step of the room goes to a
    // terminal, where someone looking into a room that does not answer looks.
    QObject::connect(room.get(), &ChatRoomControl::statusChanged, [](const QString& status) {
        std::fprintf(stderr, "svw: %s\n", qUtf8Printable(status));
    });
    m_current = address;
    return room;
}

// The secrets a remembered room needs: from this run, else the keyring,
// else the user.
RoomCredentials ProgramRoomKeeper::secretsFor(const QString& address)
{
    if (m_known.contains(address))
        return m_known.value(address);
    const RoomMemory::SecretsNeeded needed = m_memory.secretsNeeded(address);
    if (needed.isEmpty())
        return {};
    RoomCredentials credentials;
    if (const std::optional<RoomCredentials> kept =
            m_secrets ? m_secrets->read(address) : std::nullopt)
        credentials = *kept;
    takeRemembered(needed, &credentials);
    const struct
    {
        QString field;
        QString* value;
        QString question;
    } asks[] = {
        {kServerPassword, &credentials.serverPassword,
         QStringLiteral("The server password for %1:").arg(address)},
        {kSaslPassword, &credentials.saslPassword, passwordQuestion(needed.saslAccount, address)},
    };
    // A room that looks for its account's password itself is asked for it
    // when it is made, and only when it found none.
    const bool askedWhenMade = findsOwnPassword(address);
    for (const auto& ask : asks) {
        if (needed.fields.contains(ask.field) && ask.value->isEmpty() && m_ask &&
            !(askedWhenMade && ask.value == &credentials.saslPassword))
            *ask.value = m_ask(ask.question).value_or(QString());
    }
    m_known.insert(address, credentials);
    return credentials;
}

std::unique_ptr<ChatRoomControl> ProgramRoomKeeper::start(const StartRoom& room, QString* error)
{
    RoomCredentials credentials =
        room.from == StartRoom::From::Environment ? RoomCredentials() : secretsFor(room.address);
    if (room.from == StartRoom::From::Memory) {
        std::unique_ptr<ChatRoomControl> made = make(room.address, credentials, error);
        if (made)
            m_known.insert(room.address, credentials); // with a password asked for just now
        return made;
    }
    if (room.from != StartRoom::From::Argument)
        return make(room.address, credentials, error);
    // Remembered like a room chosen in the dialog: a password in the
    // address becomes a secret of the room, apart from it.
    const auto [address, password] = withoutPassword(room.address);
    RoomChoice choice{address, credentials};
    if (!password.isEmpty())
        choice.credentials.serverPassword = password;
    return enter(choice, error);
}

RoomCredentials ProgramRoomKeeper::knownCredentials(const QString& address) const
{
    if (m_known.contains(address))
        return m_known.value(address);
    // The dialog shows the account; the passwords only once known this run.
    RoomCredentials credentials;
    takeRemembered(m_memory.secretsNeeded(address), &credentials);
    // A room entered through the environment is shown with its account, so
    // that entering it again from the dialog logs in the same way.
    if (credentials.saslAccount.isEmpty()) {
        const RoomCredentials environment = accountFromEnvironment(address);
        credentials.saslAccount = environment.saslAccount;
        credentials.server = environment.server;
        credentials.nick = environment.nick;
    }
    return credentials;
}

QString ProgramRoomKeeper::secretsNote() const
{
    if (m_secrets && m_secrets->available())
        return QStringLiteral("Passwords typed here are kept in the desktop's keyring, never in "
                              "the configuration.");
    return QStringLiteral("No keyring is running: passwords typed here are kept in memory only, "
                          "until the program ends, and asked for at the next start.");
}

std::unique_ptr<ChatRoomControl> ProgramRoomKeeper::enter(const RoomChoice& choice, QString* error)
{
    RoomCredentials given = choice.credentials;
    std::unique_ptr<ChatRoomControl> room = make(choice.address, given, error);
    if (!room)
        return nullptr;
    m_known.insert(choice.address, given);
    m_memory.remember(choice.address);

    RoomMemory::SecretsNeeded needed;
    if (!given.serverPassword.isEmpty())
        needed.fields << kServerPassword;
    if (!given.saslPassword.isEmpty())
        needed.fields << kSaslPassword;
    needed.saslAccount = given.saslAccount;
    needed.clientCertificate = given.clientCertificate;
    needed.server = given.server;
    needed.nick = given.nick;
    m_memory.rememberSecretsNeeded(choice.address, needed);
    if (!needed.fields.isEmpty() && m_secrets)
        m_secrets->write(choice.address, given);
    return room;
}

} // namespace svw
