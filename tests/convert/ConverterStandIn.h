#pragma once

#include "ProgramDir.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// A program directory of the test's own: the executable's path is moved into
// a temporary folder, where a test puts the converter it wants as ffmpeg.exe.
class TestProgramDir {
public:
    explicit TestProgramDir(const QString& subfolder = QStringLiteral("rec")) {
        QVERIFY(root_.isValid());
        dir_ = root_.path() + u'/' + subfolder + u'/';
        QVERIFY(QDir().mkpath(dir_));
        UseExecutablePath(dir_ + QStringLiteral("tavrel"));
    }
    ~TestProgramDir() { UseExecutablePath({}); }

    const QString& path() const { return dir_; }
    QString file(const QString& name) const { return dir_ + name; }

    // A shell script as the converter; `body` follows "#!/bin/sh" and can use
    // $here, the program directory.
    void installScriptConverter(const QByteArray& body) const {
        writeFile(file(QStringLiteral("ffmpeg.exe")),
                  "#!/bin/sh\nhere=$(dirname \"$0\")\n" + body + '\n');
        QFile::setPermissions(file(QStringLiteral("ffmpeg.exe")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    static void writeFile(const QString& path, const QByteArray& content) {
        QFile out(path);
        QVERIFY2(out.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
        QCOMPARE(out.write(content), content.size());
    }

    static QByteArray readFile(const QString& path) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            return {};
        return in.readAll();
    }

private:
    QTemporaryDir root_;
    QString dir_;
};
