#pragma once
// A folder this process cannot write into, for the failure paths of saves. Permission bits stop
// ordinary users; root ignores them, so for root the folder is also made immutable. Undone when
// the object goes, so that the temporary folder can be removed.

#include <QFile>
#include <QProcess>
#include <QString>

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(QString path)
        : path(std::move(path))
    {
        QFile::setPermissions(this->path, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                              | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                              | QFileDevice::ExeOther);
        if (writable())
            immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), this->path}) == 0;
    }
    ~ReadOnlyFolder()
    {
        if (immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                        | QFileDevice::ExeOther);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool writable() const
    {
        QFile probe(path + QStringLiteral("/.probe"));
        if (!probe.open(QIODevice::WriteOnly))
            return false;
        probe.remove();
        return true;
    }

private:
    QString path;
    bool immutable = false;
};
