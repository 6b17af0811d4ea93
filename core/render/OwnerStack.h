#pragma once
// State that would otherwise live in one hidden process-wide variable (a cache, a test switch)
// belongs to an owner object instead: the application's context that main makes, or one a test
// makes. Code works on the newest owner's state alive, else on state of the process's own, so
// that code running before or after every owner (or in a test that made none) still works.
// Shared pointers: work an owner's end gave up waiting for may still use the state it started on.

#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <memory>

namespace render {

template <typename Data>
class OwnerStack {
public:
    static void push(const std::shared_ptr<Data>& data)
    {
        QMutexLocker lock(&mutex());
        owners() << data;
    }

    static void remove(const std::shared_ptr<Data>& data)
    {
        QMutexLocker lock(&mutex());
        owners().removeOne(data);
    }

    static std::shared_ptr<Data> current()
    {
        {
            QMutexLocker lock(&mutex());
            if (!owners().isEmpty())
                return owners().constLast();
        }
        // Never deleted: work the program's end gave up waiting for may use it while the exit
        // handlers run.
        static const std::shared_ptr<Data>* const own = new std::shared_ptr<Data>(std::make_shared<Data>());
        return *own;
    }

private:
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }

    // Newest last.
    static QList<std::shared_ptr<Data>>& owners()
    {
        static QList<std::shared_ptr<Data>> list;
        return list;
    }
};

} // namespace render
