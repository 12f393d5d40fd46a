#pragma once

#include <QFile>
#include <QString>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// A folder that takes no new file, no removal and no write, as a disk that
// was remounted read-only after an error. File modes stop an ordinary user
// but not root: root gets a read-only bind mount of the folder over itself,
// in a mount namespace of the calling thread's own (no other process, and no
// other thread of this one, sees it). The folder is writable again once the
// object goes.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(QString path)
        : path_(std::move(path)) {
        if (::geteuid() != 0) {
            ok_ = QFile::setPermissions(path_, QFile::ReadOwner | QFile::ExeOwner);
            return;
        }
        const QByteArray native = QFile::encodeName(path_);
        ok_ = OwnMountNamespace() &&
              ::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) == 0;
        mounted_ = ok_;
        ok_ = ok_ && ::mount(nullptr, native.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                             nullptr) == 0;
    }
    ~ReadOnlyFolder() {
        if (::geteuid() != 0)
            QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        else if (mounted_)
            ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // False where the system allows neither (root without the right to mount).
    bool ok() const { return ok_; }

private:
    // Private, so that the mount never reaches the namespace the test came from.
    static bool OwnMountNamespace() {
        static const bool own = ::unshare(CLONE_NEWNS) == 0 &&
                                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        return own;
    }

    QString path_;
    bool ok_ = false;
    bool mounted_ = false;
};
