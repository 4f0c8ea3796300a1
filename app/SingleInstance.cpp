/*
 * Keeps one copy running per user and display. claim() first offers this launch's HandOver over a
 * Unix stream socket to a running copy, and only if none accepts does it take the lock file and
 * listen on that socket. The listening copy accepts connections from its event loop through
 * FdWatch and reads one newline-ended JSON line per peer. It answers "ok\n" to a line that decodes
 * and passes the request to onHandOver. A peer stays in the peers vector until it sends its line,
 * closes or errs, or passes its deadline, when lateTimer's dropLatePeers() closes it.
 */
#include "app/SingleInstance.h"

#include "platform/foundation/ScopedFd.h"
#include "platform/qt/FdWatch.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Bounds the blocking connect in handOver(), given to the socket as its send time-out.
constexpr int kConnectMs = 1000;
// The running copy answers from its event loop, which may be busy starting up.
constexpr int kAnswerMs = 10000;
// The whole answer to a request that decoded; handOver() takes nothing else, byte for byte.
const QByteArray kAccepted = "ok\n";
// A hand-over is one short line; anything longer is not one.
constexpr qsizetype kMaxRequest = 16 * 1024;
// Later launches connected at once; more are turned away rather than hold descriptors.
constexpr std::size_t kMaxPeers = 16;

using Clock = std::chrono::steady_clock;

// Reads errno, so it must run before any call that may change it.
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

/// The address of `path`; false when it does not fit.
bool unixAddress(const QString& path, sockaddr_un& address)
{
    const QByteArray name = QFile::encodeName(path);
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating zero that the zeroed address already holds, so a
    // name of exactly sizeof sun_path bytes is refused.
    if (name.size() >= static_cast<qsizetype>(sizeof address.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    return true;
}

void setSendTimeout(int fd, int ms)
{
    // Splits milliseconds into seconds and microseconds: 1500 gives {1, 500000}, 10000 gives {10,
    // 0}.
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

QString sanitized(const QString& text)
{
    QString result;
    for (const QChar c : text) {
        // Each character outside ASCII letters, digits, '.', '-' and '_' becomes '_' one for one,
        // so ":1" becomes "_1" and "wayland-0" stays.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        result += plain ? c : QChar('_');
    }
    return result;
}

/// ":0.0" and ":0" are one display; the screen number does not make another.
QString withoutScreen(QString display)
{
    // Only a dot after the last colon is a screen: "host:1.0" becomes "host:1", while "host.lan:0"
    // and an empty display stay as they are.
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.lastIndexOf('.');
    if (colon >= 0 && dot > colon) {
        display.truncate(dot);
    }
    return display;
}

} // namespace

// Compact JSON has no line breaks, so the newline that handOver() appends is the line's only one.
QByteArray HandOver::encode() const
{
    QJsonObject object;
    object["startListening"] = startListening;
    object["activationToken"] = QString::fromUtf8(activationToken);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<HandOver> HandOver::decode(const QByteArray& line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    // Both keys must hold exactly these JSON types; a missing key is undefined and fails, and
    // extra keys are ignored.
    if (!object.value("startListening").isBool() || !object.value("activationToken").isString()) {
        return std::nullopt;
    }
    HandOver handOver;
    handOver.startListening = object.value("startListening").toBool();
    handOver.activationToken = object.value("activationToken").toString().toUtf8();
    return handOver;
}

// Held through unique_ptr in peers so its address stays fixed while the vector grows; its watch's
// callback refers to it by that address.
struct SingleInstance::Peer {
    int fd = -1;
    QByteArray request;
    Clock::time_point deadline;
    std::unique_ptr<platform::FdWatch> watch;

    ~Peer()
    {
        watch.reset(); // before the descriptor it watches
        ::close(fd);
    }
};

// Only paths are set here; nothing is opened or locked before claim().
SingleInstance::SingleInstance(const QString& folder, const QString& name)
    : socket(folder + "/" + name + ".socket")
    , lock(folder + "/" + name + ".lock")
{
    // Held for the first copy's whole life: only a dead holder makes the lock stale, never its age.
    lock.setStaleLockTime(0);
    lateTimer.setSingleShot(true);
    // Single-shot and armed for the earliest pending deadline; accept() and dropLatePeers() start
    // it again.
    QObject::connect(&lateTimer, &QTimer::timeout, [this] { dropLatePeers(); });
}

SingleInstance::~SingleInstance()
{
    // Peers go first, closing their watches and descriptors before the listener.
    peers.clear();
    if (listener >= 0) {
        listening.reset();
        ::close(listener);
        // Removed before the lock is let go, so that no later launch finds it without an owner.
        ::unlink(QFile::encodeName(socket).constData());
    }
}

// Fills error only when it returns nothing.
std::optional<QString> SingleInstance::defaultFolder(QString& error)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        return runtime;
    }
    const QString folder = QDir::tempPath() + "/thwacko-" + QString::number(::getuid());
    const QByteArray path = QFile::encodeName(folder);
    // EEXIST is accepted because the folder may remain from an earlier run; the check below then
    // decides whether it can be used.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + folder + ": " + QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    // Anyone may make a folder of that name in the shared temporary folder first.
    struct stat info {};
    // lstat rather than stat, so a symbolic link fails S_ISDIR; the folder must belong to this
    // user with no group or other permission bits.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0) {
        error = folder + " is not a private folder of this user";
        return std::nullopt;
    }
    return folder;
}

// With uid 1000, "wayland" and no WAYLAND_DISPLAY give "thwacko-1000-wayland-wayland-0"; "xcb"
// with DISPLAY ":0.0" gives "thwacko-1000-xcb-_0"; "offscreen" and "minimal" get no display part.
QString SingleInstance::defaultName(const QString& platform)
{
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    const QString x11 = withoutScreen(qEnvironmentVariable("DISPLAY"));
    QString display;
    if (platform.startsWith("wayland")) {
        display = wayland.isEmpty() ? QString("wayland-0") : wayland;
    } else if (platform == "xcb") {
        display = x11;
    } else if (platform != "offscreen" && platform != "minimal") {
        display = wayland.isEmpty() ? x11 : wayland;
    }
    QString name = "thwacko-" + QString::number(::getuid()) + "-" + sanitized(platform);
    if (!display.isEmpty()) {
        name += "-" + sanitized(display);
    }
    // A socket's whole path must fit in about 100 bytes.
    if (name.size() > 64) {
        // The first 16 hex digits of the long name's SHA-1 keep the name short but still distinct
        // per platform and display.
        name = "thwacko-" + QString::number(::getuid()) + "-" +
               QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    }
    return name;
}

// Each turn offers the hand-over before trying the lock, so a running copy is found first.
// Patience is checked only after a failed turn, and one turn can take up to kConnectMs plus
// kAnswerMs in handOver(), so the wait may run past patienceMs.
SingleInstance::Outcome SingleInstance::claim(const HandOver& mine, int patienceMs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (handOver(mine)) {
            return Outcome::handedOver;
        }
        if (lock.tryLock(100)) {
            if (!listen()) {
                // Let go so that the lock never outlives a copy that does not listen.
                lock.unlock();
                return Outcome::failed;
            }
            return Outcome::first;
        }
        // LockFailedError only means another process holds the lock; any other error ends the
        // claim.
        if (lock.error() != QLockFile::LockFailedError) {
            lastError = "cannot lock " + lock.fileName() + ": " +
                        (lock.error() == QLockFile::PermissionError ? "permission denied" : "unknown error");
            return Outcome::failed;
        }
        if (waited.elapsed() > patienceMs) {
            qint64 pid = 0;
            QString host;
            QString application;
            // If the lock's information cannot be read, pid stays 0 in the message.
            lock.getLockInfo(&pid, &host, &application);
            lastError = QString("another copy (process %1) holds %2 but does not answer").arg(pid).arg(lock.fileName());
            return Outcome::failed;
        }
        // The holder is starting up (it listens right after taking the lock) or quitting.
        QThread::msleep(50);
    }
}

bool SingleInstance::listen()
{
    // Builds the message from errno before closing, so it names the call that failed.
    const auto fail = [this](int fd) {
        lastError = "cannot listen on " + socket + ": " + systemError();
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    };
    sockaddr_un address{};
    if (!unixAddress(socket, address)) {
        return fail(-1);
    }
    // Whoever listens holds the lock, so a socket found now was left by a copy that died.
    ::unlink(address.sun_path);
    // Non-blocking, so the accept4 loop in accept() ends on EAGAIN instead of blocking the event
    // loop.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return fail(-1);
    }
    // Only this user may connect; nobody can before listen(), so there is no gap to close.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        // unlink may overwrite errno, which fail() reports.
        const int error = errno;
        ::unlink(address.sun_path);
        errno = error;
        return fail(fd);
    }
    listener = fd;
    listening = std::make_unique<platform::FdWatch>(fd, platform::FdWatch::Condition::readable, [this] { accept(); });
    return true;
}

// True only when the running copy sent exactly kAccepted; any refusal, time-out or close gives
// false.
bool SingleInstance::handOver(const HandOver& mine)
{
    sockaddr_un address{};
    if (!unixAddress(socket, address)) {
        return false;
    }
    const foundation::ScopedFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (peer.get() < 0) {
        return false;
    }
    // A blocking connect waits while the running copy's backlog is full, up to the send time-out.
    setSendTimeout(peer.get(), kConnectMs);
    if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    setSendTimeout(peer.get(), kAnswerMs);
    const QByteArray request = mine.encode() + "\n";
    // EINTR counts as nothing sent and the send is tried again; a time-out or any other error
    // gives up.
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t count = ::send(peer.get(), request.constData() + sent,
                                     static_cast<std::size_t>(request.size() - sent), MSG_NOSIGNAL);
        if (count < 0 && errno != EINTR) {
            return false;
        }
        sent += std::max<ssize_t>(count, 0);
    }
    QByteArray answer;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerMs);
    // Stops at a newline, or once the answer is longer than kAccepted and can no longer match it;
    // one deadline covers all reads, so the wait stays within kAnswerMs.
    while (!answer.contains('\n') && answer.size() <= kAccepted.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd readable{peer.get(), POLLIN, 0};
        // A deadline already passed counts as a time-out without polling.
        const int ready = left > 0 ? ::poll(&readable, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        char chunk[16];
        const ssize_t count = ::read(peer.get(), chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        answer.append(chunk, count);
    }
    // No answer: a copy on its way out. The caller tries again and finds its lock free.
    return answer == kAccepted;
}

void SingleInstance::accept()
{
    for (;;) {
        // Takes every pending connection; only EINTR and ECONNABORTED are retried.
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return; // none left (or none to be had now: the watch reports the rest later)
        }
        // Past kMaxPeers a connection is closed at once, so the caller reads end-of-file, gets
        // false and tries the lock again.
        if (peers.size() >= kMaxPeers) {
            ::close(fd);
            continue;
        }
        auto peer = std::make_unique<Peer>();
        peer->fd = fd;
        peer->deadline = Clock::now() + std::chrono::milliseconds(requestPatienceMs);
        // Taken before the move; the moved unique_ptr keeps the same object, so the reference
        // stays valid.
        Peer& added = *peer;
        peer->watch = std::make_unique<platform::FdWatch>(fd, platform::FdWatch::Condition::readable,
                                                          [this, &added] { readFrom(added); });
        peers.push_back(std::move(peer));
        // All deadlines use the same patience, so a running timer is already due for an earlier
        // one.
        if (!lateTimer.isActive()) {
            lateTimer.start(requestPatienceMs);
        }
    }
}

void SingleInstance::readFrom(Peer& peer)
{
    for (;;) {
        char chunk[1024];
        // Reads until the socket would block, since the watch reports readiness and not an amount.
        const ssize_t count = ::read(peer.fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return; // the rest of the line is on its way
        }
        if (count <= 0) {
            drop(peer); // gone, or failed, before saying what it wants
            return;
        }
        peer.request.append(chunk, count);
        const qsizetype end = peer.request.indexOf('\n');
        // Waits for more while no newline has come and the buffer is within kMaxRequest; more than
        // 16 KiB without a newline drops the peer with no answer.
        if (end < 0 && peer.request.size() <= kMaxRequest) {
            continue;
        }
        const std::optional<HandOver> request =
            end >= 0 && end <= kMaxRequest ? HandOver::decode(peer.request.left(end).trimmed()) : std::nullopt;
        if (request) {
            // Sent without blocking and not checked; the caller sees no answer and tries again.
            [[maybe_unused]] const ssize_t sent =
                ::send(peer.fd, kAccepted.constData(), static_cast<std::size_t>(kAccepted.size()),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        // Destroys the peer, so the reference is not used after this; the decoded request is a
        // separate object and is still valid for onHandOver.
        drop(peer);
        if (request && onHandOver) {
            onHandOver(*request);
        }
        return;
    }
}

void SingleInstance::drop(const Peer& peer)
{
    // Finds the peer by address; a peer already gone is ignored.
    const auto it = std::find_if(peers.begin(), peers.end(), [&](const auto& each) { return each.get() == &peer; });
    if (it != peers.end()) {
        peers.erase(it);
    }
}

void SingleInstance::dropLatePeers()
{
    const auto now = Clock::now();
    // Closes every peer whose deadline has passed, with no answer.
    std::erase_if(peers, [&](const auto& peer) { return peer->deadline <= now; });
    if (!peers.empty()) {
        const auto next = std::min_element(peers.begin(), peers.end(),
                                           [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>((*next)->deadline - now).count();
        // At least 1 ms, so a deadline rounded down to 0 still gets a later timer shot.
        lateTimer.start(static_cast<int>(std::max<long long>(wait, 1)));
    }
}
