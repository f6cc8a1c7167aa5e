#pragma once
// One running program per user (except in the emulator modes) and the
// channel through which a second start hands over to the running one.
//
// The instance lock is the file "QXWIN_Unique_Mutex.lock" in the settings
// folder, held with an exclusive flock while the program runs; the kernel
// drops it when the process ends, however it ends. The channel is a local
// socket in the same folder (mode 0700, socket only for its user), named
// after the main window's class of the mode; when that path is too long for
// a socket, it lies in a folder only the user may enter ($XDG_RUNTIME_DIR,
// else "quillscan-<uid>" in the temporary folder). Both ends check that the
// other runs as the same user. It takes lines of at most 8,191 bytes:
// "activate", "close" or "open <path>" (the absolute path of a signal file,
// opened as a document; a second start hands its file over so). A longer
// line is refused whole and its connection dropped.
//
// Instances of an emulator mode may run side by side; the socket of their
// mode reaches one of them. An instance binds the socket only where none
// answers (never over a live one), removes only the socket it bound
// itself, and one whose name is gone or was never its own keeps watching
// it, so that once the instance that holds it ends another takes it. A
// socket that nobody answers on is replaced whoever left it (another
// user's run that was killed), where the folder lets this user remove it;
// where the folder does not, the instance says so once on standard error
// and runs without the channel.
#include <sys/types.h>
#include <QObject>
#include <QString>
#include <functional>
#include <string>

class QSocketNotifier;
class QTimer;

// The main window's class name of a mode: "QxMainFrame", "QxMainFrame
// Quillscan Demo", "QxMainFrame Quillscan Advanced Demo".
QString QxMainFrameClassName(bool demo, bool advancedDemo);
// The full name of the channel's socket for a class name: a path in the
// settings folder, or, when that path is too long for a socket, the class
// name and a tag of the settings folder in a folder only the user may
// enter; "" when there is no such folder (then there is no channel).
QString QxInstanceSocketName(const QString& className);

class QxInstanceLock {
public:
    QxInstanceLock() = default;
    ~QxInstanceLock();
    QxInstanceLock(const QxInstanceLock&) = delete;
    QxInstanceLock& operator=(const QxInstanceLock&) = delete;

    // Opens (creates) the lock file; false when it cannot be opened, with
    // the settings folder and the reason in `reason` ("<folder>\n(<why>)").
    bool Open(std::string* reason = nullptr);
    // Takes the lock without waiting; false when another holder has it.
    bool TryLock();
    bool IsOpen() const { return m_fd >= 0; }
    bool IsLocked() const { return m_locked; }
    void Close();

private:
    int m_fd = -1;
    bool m_locked = false;
};

// Sends one command to the running instance of a class name; false when
// nobody of this user listens or the command could not be delivered within
// `timeoutMs`.
bool QxSendInstanceCommand(const QString& className, const QString& command, int timeoutMs = 2000);

// The running instance's end of the channel.
class QxInstanceServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QString& command)>;
    // How often an instance looks whether the socket's name is still its
    // own, or free for it to take.
    static constexpr int kWatchIntervalMs = 1000;

    explicit QxInstanceServer(Handler handler, QObject* parent = nullptr);
    ~QxInstanceServer() override;

    // Listens under the class name's socket: true when this instance now
    // answers on it. A socket nobody answers on (an instance died, of
    // whichever user) is removed first; one that answers is left to its
    // instance. Whenever the class name has a socket name, the instance
    // watches it from here on, and listens again once the name is free;
    // unless the folder does not let it remove a dead socket there: then
    // it says so once on standard error and stops watching.
    bool Listen(const QString& className);
    // Whether this instance answers on the socket now.
    bool IsListening() const;
    // The socket's full name while this instance answers on it, else "".
    QString FullName() const;
    void SetWatchInterval(int ms);

private:
    bool Claim();
    void Release();
    bool OwnsName() const;
    void Watch();
    void OnConnection();
    void Serve(qintptr fd);

    Handler m_handler;
    QString m_name;  // the socket's full name, "" before Listen
    int m_fd = -1;   // the listening socket this instance bound
    dev_t m_device = 0;
    ino_t m_inode = 0;  // of the socket file it bound
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_watch;
};
