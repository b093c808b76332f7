#include "core/single_instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

#include "core/log.h"
#include "core/paths.h"

namespace talvo {

namespace {

std::mutex g_lock_guard;
std::unique_ptr<QLockFile> g_lock;  // guarded by g_lock_guard
std::atomic<bool> g_held{false};

QString data_path(const char* name) {
    return QString::fromStdU16String(data_file(name).u16string());
}

}  // namespace

namespace {

InstanceLock take_locked(std::string* error) {
    try {
        if (g_held.load()) return InstanceLock::Held;
        auto lock = std::make_unique<QLockFile>(data_path(INSTANCE_LOCK_FILE));
        // Only a lock whose process is gone is stale, however old it is.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            g_lock = std::move(lock);
            g_held.store(true);
            // Requests from here on are this copy's; an earlier run's are answered already.
            QFile requests(data_path(SHOW_REQUEST_FILE));
            if (!requests.open(QIODevice::WriteOnly | QIODevice::Truncate))
                log("Show requests: " + requests.errorString().toStdString());
            return InstanceLock::Held;
        }
        if (lock->error() == QLockFile::LockFailedError) return InstanceLock::OtherCopy;
        if (error)
            *error = lock->error() == QLockFile::PermissionError
                         ? "no permission to write the lock file"
                         : "the lock file cannot be made";
        return InstanceLock::Failed;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return InstanceLock::Failed;
    }
}

}  // namespace

InstanceLock take_instance_lock(std::string* error) {
    std::lock_guard guard(g_lock_guard);
    return take_locked(error);
}

void renew_instance_lock() {
    std::lock_guard guard(g_lock_guard);
    if (!g_held.load() || QFileInfo::exists(data_path(INSTANCE_LOCK_FILE))) return;
    // The old lock's file is gone; letting it go removes nothing.
    if (g_lock) g_lock->unlock();
    g_lock.reset();
    g_held.store(false);
    std::string error;
    if (take_locked(&error) != InstanceLock::Held)
        log("Single-copy lock: cannot be made again: " + (error.empty() ? "taken" : error));
}

bool instance_lock_held() {
    return g_held.load();
}

void release_instance_lock() {
    std::lock_guard guard(g_lock_guard);
    g_held.store(false);
    if (g_lock) g_lock->unlock();
    g_lock.reset();
}

bool ask_running_copy_to_show(std::string* error) {
    // Written in place, not replaced: the running copy watches this very file.
    QFile file(data_path(SHOW_REQUEST_FILE));
    const QByteArray line = "show " + QByteArray::number(QCoreApplication::applicationPid()) + "\n";
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(line) != line.size()) {
        if (error) *error = file.errorString().toStdString();
        return false;
    }
    file.close();
    return true;
}

void watch_show_requests(QObject* parent, std::function<void()> show) {
    const QString path = data_path(SHOW_REQUEST_FILE);
    // A request that came while this copy was starting is answered at once.
    const bool pending = QFileInfo(path).size() > 0;
    auto* watcher = new QFileSystemWatcher(parent);
    watcher->addPath(path);
    // The data directory too: when its files were all removed, the request file is watched
    // again once it is back.
    watcher->addPath(QString::fromStdU16String(DATA_DIR().u16string()));
    QObject::connect(watcher, &QFileSystemWatcher::fileChanged, parent,
                     [watcher, path, show](const QString&) {
                         if (!watcher->files().contains(path) && QFileInfo::exists(path))
                             watcher->addPath(path);
                         if (QFileInfo(path).size() > 0) show();
                     });
    QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, parent,
                     [watcher, path](const QString&) {
                         if (!watcher->files().contains(path) && QFileInfo::exists(path))
                             watcher->addPath(path);
                     });
    if (pending) show();
}

}  // namespace talvo
