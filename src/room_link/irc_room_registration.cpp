// SPDX-License-Identifier: GPL-3.0-or-later
// The IRC room's registration: the server's lines dispatched, the welcome,
// what the server supports, who we are (nicks refused or changed, notices to
// us), and refusals that the user must mend.
#include "irc_room.h"
#include "irc_room_detail.h"

#include <algorithm>

namespace svw {

using namespace Qt::StringLiterals;
using namespace irc_room_detail;

namespace {

// Nicks we try before taking the server's refusals as a sign of trouble.
constexpr int kMaxNickAttempts = 30;

// Notices to us shown within a window; NickServ says a few lines at once.
constexpr int kMaxNoticesInWindow = 20;
constexpr qint64 kNoticeWindowMs = 60'000;

} // namespace

void IrcRoom::handleMessage(const IrcMessage& message)
{
    const QString& command = message.command;
    if (command == u"PING") {
        answerPing(message.params);
    } else if (command == u"PONG") {
        handlePong(message);
    } else if (command == u"PRIVMSG") {
        handlePrivmsg(message);
    } else if (command == u"BATCH") {
        handleBatch(message);
    } else if (command == u"QUIT") {
        handleQuit(message);
    } else if (m_viaBouncer && message.param(1).startsWith(kMarkPrefix) &&
               message.command.size() == 3 && message.command.front().isDigit()) {
        // The server's answer to the NAMES that confirms lines behind a bouncer.
        noteLiveTime(message);
        confirmUpTo(message.param(1));
    } else if (command == u"CAP") {
        handleCap(message);
    } else if (command == u"AUTHENTICATE" || (command.size() == 3 && command.startsWith(u"90"))) {
        handleSasl(message);
    } else if (command == u"NOTICE") {
        handleNotice(message);
    } else if (command == u"INVITE") {
        handleInvite(message);
    } else if (command == u"001") {
        handleWelcome(message);
    } else if (command == u"005") {
        handleIsupport(message);
    } else if (command == u"432" || command == u"433" || command == u"436" || command == u"437") {
        handleNickRefused(message);
    } else if (command == u"JOIN") {
        handleJoin(message);
    } else if (command == u"PART") {
        if (isOwnNick(message.nick()) && isOurChannel(message.param(0)))
            handleLeft(u"left %1"_s.arg(m_settings.address.channel));
    } else if (command == u"KICK") {
        handleKick(message);
    } else if (command == u"MODE") {
        handleMode(message);
    } else if (command == u"NICK") {
        handleNick(message);
    } else if (command == u"396") { // our displayed host changed
        if (!message.param(1).isEmpty() && !m_userHost.isEmpty())
            m_userHost = m_userHost.section(u'@', 0, 0) + u'@' + message.param(1);
    } else if (command == u"404" ||
               (m_phase == Phase::Joined && (command == u"477" || command == u"489")) ||
               (command == u"403" && m_phase != Phase::Joined &&
                m_session.unconfirmedCount() > 0)) {
        // Cannot send to the channel: moderated, banned, or a channel
        // that wants a registered nick or TLS to speak. Or, kicked as its
        // last member, the channel is gone: the line sent before the kick is
        // answered "no such channel". That answer comes before the PING
        // after the line, and a join's after it, so it is the line's; out of
        // the channel, the line waits for the rejoin.
        if (isOurChannel(message.param(1)))
            handleLineRefused(message);
    } else if (QStringList{u"403"_s, u"405"_s, u"471"_s, u"473"_s, u"474"_s, u"475"_s, u"476"_s,
                           u"477"_s, u"479"_s, u"489"_s, u"520"_s}
                   .contains(command)) {
        if (isOurChannel(message.param(1))) {
            tellJoinRefusal(message);
            handleJoinRefused(message);
        }
    } else if (command == u"464" || command == u"465") {
        m_passwordRefused = command == u"464";
        // The server closes on us next; this is why.
        const QString reason = message.params.size() >= 2 ? message.lastParam() : QString();
        m_lastServerError =
            u"the server refused us: %1"_s.arg(reason.isEmpty() ? u"(no reason given)"_s : reason);
    } else if (command == u"ERROR") {
        const QString reason = message.param(0);
        // Some servers (ngircd) refuse a password with no 464, only the
        // reason they close on us before the welcome.
        if (m_phase == Phase::Registering && reason.contains(u"password", Qt::CaseInsensitive))
            m_passwordRefused = true;
        m_lastServerError = u"the server ended the connection: %1"_s.arg(
            reason.isEmpty() ? u"(no reason given)"_s : reason);
    }
}

void IrcRoom::handleWelcome(const IrcMessage& message)
{
    if (m_phase != Phase::Registering)
        return;
    if (!message.param(0).isEmpty())
        setNick(message.param(0));
    m_lastServerError.clear(); // a refusal before the welcome did not hold
    m_passwordRefused = false;
    // A server without capabilities welcomes us without a word of SASL.
    if (!m_saslMechanism.isEmpty() && m_account.isEmpty())
        tellNoSasl(u"it does not offer SASL"_s);
    // Most servers greet with our full "nick!user@host".
    const QString greeting = message.lastParam();
    const QString last = greeting.section(u' ', -1);
    const qsizetype bang = last.indexOf(u'!');
    if (bang > 0 && last.indexOf(u'@', bang) > bang)
        m_userHost = last.mid(bang + 1);
    setPhase(Phase::Registered);
    m_pingOutstanding = false;
    restartIdleTimer(m_settings.keepaliveMs);
    announce(u"Joining %1 on %2 as %3 ..."_s.arg(m_settings.address.channel,
                                                 m_settings.address.host, m_nick));
    joinChannel();
}

void IrcRoom::joinChannel()
{
    QStringList params{m_settings.address.channel};
    if (!m_settings.address.channelKey.isEmpty())
        params.append(m_settings.address.channelKey);
    sendCommand(u"JOIN"_s, params);
}

void IrcRoom::handleIsupport(const IrcMessage& message)
{
    for (qsizetype i = 1; i + 1 < message.params.size(); ++i) {
        const QString& token = message.params[i];
        const QString key = token.section(u'=', 0, 0);
        const QString value = token.section(u'=', 1);
        if (key == u"NICKLEN" || key == u"MAXNICKLEN") {
            bool ok = false;
            const int length = value.toInt(&ok);
            if (ok && length > 0) {
                m_nickLength = length;
                m_nickLengthKnown = true;
            }
        } else if (key == u"CASEMAPPING") {
            m_caseMapping = caseMappingFromName(value);
        } else if (key == u"CHANNELLEN") {
            bool ok = false;
            const int length = value.toInt(&ok);
            const qsizetype ours = m_settings.address.channel.toUtf8().size();
            if (ok && length > 0 && ours > length) {
                // The server would refuse or cut the name on every try.
                giveUp(u"%1 takes channel names of at most %2 bytes."_s.arg(m_settings.address.host,
                                                                            value),
                       u"%1 takes channel names of at most %2 bytes; %3 has %4. Choose a "
                       u"shorter channel name. The program does not try again; what you send "
                       u"waits until SVW is started with a channel this server takes."_s.arg(
                           m_settings.address.host, value, m_settings.address.channel,
                           QString::number(ours)));
                return;
            }
        }
    }
}

void IrcRoom::handleNickRefused(const IrcMessage& message)
{
    if (m_phase != Phase::Registering)
        return;
    const QString refused = message.param(1).isEmpty() ? m_nick : message.param(1);
    const bool erroneous = message.command == u"432";
    // A nick the server calls erroneous may just be too long for it; after
    // a few tries we give up on the chosen nick's letters.
    QString base = m_settings.address.nick;
    if (erroneous && m_nickAttempt >= 2)
        base = u"svw"_s;
    int limit = m_nickLengthKnown ? m_nickLength
                                  : (erroneous ? kIrcMinNickLength
                                               : std::max<int>(kIrcMinNickLength, refused.size()));
    if (m_nickAttempt >= kMaxNickAttempts) {
        onSocketLost(u"the server refused %1 nicks in a row, the last %2 (%3)"_s.arg(
            QString::number(kMaxNickAttempts), refused, message.lastParam()));
        return;
    }
    QString next;
    do {
        ++m_nickAttempt;
        next = alternateNick(base, m_nickAttempt, limit);
    } while (ircFolded(next, m_caseMapping) == ircFolded(refused, m_caseMapping));
    announce(
        u"The nick %1 was refused (%2); trying %3 ..."_s.arg(refused, message.lastParam(), next));
    setNick(next);
    sendCommand(u"NICK"_s, {next});
}

void IrcRoom::setNick(const QString& nick)
{
    if (nick == m_nick)
        return;
    m_nick = nick;
    emit roomDescriptionChanged();
}

void IrcRoom::handleNick(const IrcMessage& message)
{
    if (!isOwnNick(message.nick()) || message.param(0).isEmpty())
        return;
    const QString old = m_nick;
    setNick(message.param(0));
    // After the welcome we never change our nick ourselves: services
    // renaming an unidentified member, or an operator's SANICK.
    if (m_phase == Phase::Registered || m_phase == Phase::Joined)
        emit roomNotice(u"The server changed your nick from %1 to %2."_s.arg(old, m_nick));
}

void IrcRoom::handleNotice(const IrcMessage& message)
{
    // Only what is addressed to us once we are registered: before that the
    // server talks of looking up our host name, and channel notices belong
    // to the channel.
    if (m_phase != Phase::Registered && m_phase != Phase::Joined)
        return;
    if (message.params.size() < 2 || !isOwnNick(message.param(0)))
        return;
    const QString text = message.lastParam();
    if (text.isEmpty() || text.startsWith(u'\x01'))
        return; // CTCP replies
    // Anyone can send us notices; a stream of them would bury the window's
    // notes. Past the limit they are dropped until the window has passed,
    // and the user hears so once.
    const qint64 now = m_clock.elapsed();
    if (m_noticesInWindow == 0 || now - m_noticeWindowStartMs > kNoticeWindowMs) {
        m_noticeWindowStartMs = now;
        m_noticesInWindow = 0;
    }
    ++m_noticesInWindow;
    if (m_noticesInWindow > kMaxNoticesInWindow + 1)
        return;
    if (m_noticesInWindow > kMaxNoticesInWindow) {
        emit roomNotice(u"More notices came to you than can be shown; those of the next "
                        u"minute are not shown."_s);
        return;
    }
    emit roomNotice(u"%1: %2"_s.arg(message.nick(), text));
}

void IrcRoom::handleInvite(const IrcMessage& message)
{
    if (!isOwnNick(message.param(0)) || !isOurChannel(message.param(1)) ||
        m_phase != Phase::Registered)
        return;
    // The wait after a kick or a refusal is for a channel that does not
    // want us yet; an invitation says it does now.
    m_rejoinTimer.stop();
    announce(
        u"%1 invited you to %2; joining ..."_s.arg(message.nick(), m_settings.address.channel));
    joinChannel();
}

void IrcRoom::tellJoinRefusal(const IrcMessage& message)
{
    // Most refusals heal by themselves (a full channel, a short ban); a
    // wrong key or a missing account needs the user, who hears of it now.
    if (m_phase != Phase::Registered || m_session.outageTold())
        return;
    const QString& channel = m_settings.address.channel;
    QString why;
    if (message.command == u"475") {
        why = m_settings.address.channelKey.isEmpty()
                  ? u"%1 has a key (%2). Give it in the address: ...%1?key=KEY"_s.arg(
                        channel, message.lastParam())
                  : u"%1 refused the key given in the address (%2). Check the key after "
                    u"?key= in the address."_s.arg(channel, message.lastParam());
    } else if (message.command == u"477") {
        why = u"%1 takes only members identified to an account (%2). Give an account and its "
              u"password, or a client certificate, for SASL."_s.arg(channel, message.lastParam());
    } else {
        return;
    }
    m_session.tellNow(why + u"\n\nThe program keeps trying to join; what you send waits and "
                            u"goes out, in order, once it is in."_s);
}

void IrcRoom::refusePassword()
{
    giveUp(u"%1 refused the server password."_s.arg(m_settings.address.host),
           u"%1 refused the server password%2. Check the password in the address "
           u"(irc://nick:password@host/...) or the room dialog. The program does not try "
           u"again; what you send waits until SVW is started with the right "
           u"password."_s.arg(m_settings.address.host, m_settings.address.password.isEmpty()
                                                           ? u" (none was given)"_s
                                                           : QString()));
}

bool IrcRoom::answeredWithTls(const QByteArray& bytes)
{
    // A TLS record starts with its type (alert 21, handshake 22) and the
    // major version 3; no IRC line does.
    if (m_settings.address.tls || m_heardFromServer || bytes.size() < 2)
        return false;
    if ((bytes[0] != '\x15' && bytes[0] != '\x16') || bytes[1] != '\x03')
        return false;
    const QString where = u"%1:%2"_s.arg(m_settings.address.host).arg(m_settings.address.port);
    giveUp(u"%1 answered in TLS."_s.arg(where),
           u"%1 answered in TLS: this port may speak TLS: try ircs://%1/%2 (an irc:// address "
           u"needs the server's plain port, often 6667). The program does not try again; what "
           u"you send waits until SVW is started with a working address."_s.arg(
               where, m_settings.address.channel));
    return true;
}

} // namespace svw
