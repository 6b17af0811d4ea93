// GLib's headers come before Qt's: Qt's keyword macros (signals) break them.
#include <libsecret/secret.h>

#include "remote/remotesecrets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

Q_LOGGING_CATEGORY(lcSecrets, "quarnelwick.remote.secrets")

namespace remotesecrets {

namespace {

constexpr qint64 kMaxSecretBytes = 65536;
// The whole of one keyring operation, callers being on the GUI thread: past it the secret goes
// to (or comes from) the file.
constexpr int kKeyringBudgetMs = 3000;
const char* const kServiceName = "org.freedesktop.secrets";

const SecretSchema* schema()
{
    static const SecretSchema s = [] {
        SecretSchema v{};
        v.name = "org.haldemorn.Quarnelwick.Secret";
        v.flags = SECRET_SCHEMA_NONE;
        v.attributes[0].name = "name";
        v.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return v;
    }();
    return &s;
}

// --- The private file ---------------------------------------------------------------------

QString readFile(const QString& name)
{
    QFile f(path(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.read(kMaxSecretBytes)).trimmed();
}

bool writeFile(const QString& name, const QString& value)
{
    const QString p = path(name);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QSaveFile f(p);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Private before a byte of the secret is written.
    if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    f.write(value.toUtf8());
    return f.commit() && QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// A secret removed while the keyring could not be reached: its keyring copy goes once it can.
QString removalMark(const QString& name)
{
    return path(name) + QStringLiteral(".removed");
}

void markRemoval(const QString& name)
{
    QDir().mkpath(QFileInfo(removalMark(name)).absolutePath());
    QFile f(removalMark(name));
    if (f.open(QIODevice::WriteOnly))
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// --- The keyring ----------------------------------------------------------------------------

// Cancels a keyring operation that runs past its budget (a hung service, a prompt someone else
// started), so that the caller falls back to the file instead of waiting.
class Deadline {
public:
    explicit Deadline(int ms)
        : m_cancel(g_cancellable_new())
        , m_watch([this, ms] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done; }))
                g_cancellable_cancel(m_cancel);
        })
    {
    }
    ~Deadline()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_one();
        m_watch.join();
        g_object_unref(m_cancel);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    GCancellable* cancellable() const { return m_cancel; }

private:
    GCancellable* m_cancel;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_watch; // last: starts once the members it uses exist
};

// The session bus and one service proxy, kept between operations. The proxy's signals go to a
// main context of our own, drained under the lock at each operation, so that no other thread
// ever touches it. (libsecret's proxies take GLib's shared session bus; they cannot be handed a
// connection of ours.)
struct Link {
    GDBusConnection* bus = nullptr;
    SecretService* service = nullptr;
    GMainContext* context = nullptr;
};

std::mutex& linkMutex()
{
    static std::mutex m;
    return m;
}

Link& link()
{
    static Link l;
    return l;
}

void dropService(Link& l)
{
    if (l.service)
        g_object_unref(l.service);
    l.service = nullptr;
}

void dropLink(Link& l)
{
    dropService(l);
    if (l.bus)
        g_object_unref(l.bus);
    l.bus = nullptr;
}

void warn(const char* what, GError* error)
{
    // GLib's texts name the operation and the peer, never the secret.
    qCWarning(lcSecrets, "keyring: %s: %s", what, error ? error->message : "?");
    if (error)
        g_error_free(error);
}

// Asks GLib for the session bus only where one is known, so that it never falls back to an X11
// autolaunch of a bus of its own.
bool sessionBusKnown()
{
    if (!qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        return true;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QFile::decodeName(runtime + "/bus"));
}

bool serviceRunning(GDBusConnection* bus, GCancellable* cancel)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kKeyringBudgetMs, cancel, &error);
    if (!reply) {
        warn("bus", error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// An open keyring for one operation: the service and its unlocked default collection.
struct Keyring {
    SecretService* service = nullptr;
    QByteArray collection;
    GCancellable* cancel = nullptr;
    explicit operator bool() const { return service != nullptr; }
};

// Null when there is no service running on the bus, no default collection or a locked one.
// Only a running service is used: the bus would start one on demand, and a service without a
// keyring, like a locked keyring, answers with a prompt that would hold the caller.
Keyring openKeyring(Link& l, GCancellable* cancel)
{
    if (l.bus && g_dbus_connection_is_closed(l.bus))
        dropLink(l);
    GError* error = nullptr;
    if (!l.bus) {
        l.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, &error);
        if (!l.bus) {
            warn("session bus", error);
            return {};
        }
        // GLib would end the program when the session bus goes away; secrets then use files.
        g_dbus_connection_set_exit_on_close(l.bus, FALSE);
    }
    if (!serviceRunning(l.bus, cancel))
        return {};
    if (!l.service) {
        // A proxy of our own (not libsecret's shared one), made inside our main context.
        l.service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, cancel, &error);
        if (!l.service) {
            warn("service", error);
            return {};
        }
    }
    SecretCollection* c
        = secret_collection_for_alias_sync(l.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancel, &error);
    if (!c) {
        if (error) {
            warn("default collection", error);
            dropService(l);
        }
        return {};
    }
    Keyring k;
    if (!secret_collection_get_locked(c)) {
        k.service = l.service;
        k.collection = g_dbus_proxy_get_object_path(G_DBUS_PROXY(c));
        k.cancel = cancel;
    }
    g_object_unref(c);
    return k;
}

GHashTable* attributesOf(const QString& name)
{
    return secret_attributes_build(schema(), "name", name.toUtf8().constData(), nullptr);
}

// False on a failure of the keyring; *found tells whether it holds the secret.
bool lookup(const Keyring& k, const QString& name, QString* value, bool* found)
{
    *found = false;
    GHashTable* attributes = attributesOf(name);
    GError* error = nullptr;
    // No unlocking: an item in some other, locked collection stays unread rather than prompt.
    GList* items = secret_service_search_sync(k.service, schema(), attributes, SECRET_SEARCH_LOAD_SECRETS,
                                              k.cancel, &error);
    g_hash_table_unref(attributes);
    if (error) {
        warn("lookup", error);
        return false;
    }
    for (GList* i = items; i && !*found; i = i->next) {
        if (SecretValue* secret = secret_item_get_secret(static_cast<SecretItem*>(i->data))) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(secret, &length);
            *value = QString::fromUtf8(bytes, qsizetype(length));
            *found = true;
            secret_value_unref(secret);
        }
    }
    g_list_free_full(items, g_object_unref);
    return true;
}

// Stored and read back the same.
bool store(const Keyring& k, const QString& name, const QString& value)
{
    const QByteArray bytes = value.toUtf8();
    const QByteArray label = QStringLiteral("Quarnelwick: %1").arg(name).toUtf8();
    GHashTable* attributes = attributesOf(name);
    SecretValue* secret = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    GError* error = nullptr;
    const bool stored = secret_service_store_sync(k.service, schema(), attributes, k.collection.constData(),
                                                  label.constData(), secret, k.cancel, &error);
    secret_value_unref(secret);
    g_hash_table_unref(attributes);
    if (!stored) {
        warn("store", error);
        return false;
    }
    QString back;
    bool found = false;
    return lookup(k, name, &back, &found) && found && back == value;
}

bool clear(const Keyring& k, const QString& name)
{
    GHashTable* attributes = attributesOf(name);
    GError* error = nullptr;
    secret_service_clear_sync(k.service, schema(), attributes, k.cancel, &error);
    g_hash_table_unref(attributes);
    if (error) {
        warn("remove", error);
        return false;
    }
    return true;
}

// Holds the link for one operation, inside the link's own main context. Without a bus it is
// nothing but the lock.
class Operation {
public:
    Operation()
        : m_lock(linkMutex())
    {
        if (!sessionBusKnown())
            return;
        Link& l = link();
        if (!l.context)
            l.context = g_main_context_new();
        g_main_context_push_thread_default(l.context);
        m_pushed = true;
        // Signals of the service since the last operation (its properties changing).
        while (g_main_context_iteration(l.context, FALSE)) {
        }
        m_deadline.emplace(kKeyringBudgetMs);
        m_keyring = openKeyring(l, m_deadline->cancellable());
    }
    ~Operation()
    {
        if (m_failed)
            dropService(link());
        m_deadline.reset();
        if (m_pushed)
            g_main_context_pop_thread_default(link().context);
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    const Keyring& keyring() const { return m_keyring; }
    // The service answered wrongly: the next operation starts with a fresh proxy and session
    // (the service may have been restarted).
    void failed() { m_failed = true; }

private:
    std::lock_guard<std::mutex> m_lock;
    std::optional<Deadline> m_deadline;
    Keyring m_keyring;
    bool m_pushed = false;
    bool m_failed = false;
};

// The file's value goes to the keyring; the file goes only once the keyring holds it.
void moveToKeyring(Operation& op, const QString& name, const QString& value)
{
    if (store(op.keyring(), name, value))
        QFile::remove(path(name));
    else
        op.failed();
}

// The keyring's copy of a secret removed while the keyring was away.
void settleRemoval(Operation& op, const QString& name)
{
    if (!QFileInfo::exists(removalMark(name)))
        return;
    if (clear(op.keyring(), name))
        QFile::remove(removalMark(name));
    else
        op.failed();
}

} // namespace

QString path(const QString& name)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).filePath(name);
}

QString read(const QString& name)
{
    Operation op;
    if (!op.keyring())
        return readFile(name);
    settleRemoval(op, name);
    // A file beside a usable keyring was written while there was none: it is the newer value.
    const QString fromFile = readFile(name);
    if (!fromFile.isEmpty()) {
        moveToKeyring(op, name, fromFile);
        return fromFile;
    }
    QString value;
    bool found = false;
    if (!lookup(op.keyring(), name, &value, &found)) {
        op.failed();
        return {};
    }
    return found ? value : QString();
}

bool write(const QString& name, const QString& value)
{
    if (value.isEmpty()) {
        remove(name);
        return true;
    }
    {
        Operation op;
        if (op.keyring()) {
            if (store(op.keyring(), name, value)) {
                QFile::remove(path(name));
                QFile::remove(removalMark(name));
                return true;
            }
            op.failed();
        }
    }
    // The keyring's copy, if any, is older: the next read with a keyring replaces it.
    if (!writeFile(name, value))
        return false;
    QFile::remove(removalMark(name));
    return true;
}

void remove(const QString& name)
{
    {
        Operation op;
        if (op.keyring() && clear(op.keyring(), name)) {
            QFile::remove(removalMark(name));
        } else {
            if (op.keyring())
                op.failed();
            markRemoval(name);
        }
    }
    QFile::remove(path(name));
}

bool inKeyring(const QString& name)
{
    Operation op;
    QString value;
    bool found = false;
    if (!op.keyring())
        return false;
    if (!lookup(op.keyring(), name, &value, &found))
        op.failed();
    return found;
}

} // namespace remotesecrets
