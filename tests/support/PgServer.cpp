// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/PgServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <QUrl>

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs a private PostgreSQL 15 cluster for tests, with the server as a separate process reached
// through command line tools, signals and libpq. The first start() picks the folder, the user and
// a port, runs initdb, appends the configuration and creates the role and database; later calls
// only restart the same cluster. Control calls find the postmaster by reading its pid file in the
// data folder, so nothing caches the pid. Each SQL call opens and closes its own connection, and
// thus works again after a stop, crash or restart. Failures leave their reason in why_.
const QString kBinDir = QStringLiteral("/usr/lib/postgresql/15/bin");

// A port nobody listens on now; the server takes it right after.
int freePort()
{
    // Binds to port 0 so that the kernel picks an unused port, reads the number back with
    // getsockname and closes the socket again. The result is 0 when a step fails, which start()
    // takes as having no port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// The children of pid, from /proc.
QList<pid_t> childrenOf(pid_t pid)
{
    QList<pid_t> out;
    // Entries whose name is not a number, such as "sys", are no processes and drop out at the
    // toInt check.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& e : entries) {
        bool ok = false;
        const pid_t p = pid_t(e.toInt(&ok));
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(p));
        // A process can end between the listing and this open; it is then passed over.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (comm) state ppid ...": comm may hold spaces and brackets.
        const int close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        // Skips the bracket and the blank after it, so rest[0] is the state and rest[1] the
        // parent. For "42 (postgres) S 17 ..." the bracket is at 12, the text from 14 on is "S 17
        // ...", and the parent is 17.
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest[1].toInt() == pid)
            out << p;
    }
    return out;
}

} // namespace

PgServer::PgServer()
{
    // The postmaster outlives pg_ctl; as our own child it is reaped here, not
    // left a zombie that a restarted server would take for a running one.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Stopping comes first: dir_ is destroyed after this body, and pg_ctl still needs the data folder
// inside it.
PgServer::~PgServer()
{
    if (isRunning())
        stop();
}

QString PgServer::bin(const QString& tool) const
{
    return kBinDir + QLatin1Char('/') + tool;
}

QString PgServer::dataDir() const
{
    return folder() + QStringLiteral("/data");
}

QString PgServer::socketDir() const
{
    return folder();
}

// Runs one tool to its end without a shell and gives true only for a normal exit with code 0.
// stdout and stderr arrive merged in output, which is filled on failure too. A tool that cannot
// start or exceeds timeoutMs is killed and counts as failed.
bool PgServer::run(const QStringList& command, QString* output, int timeoutMs) const
{
    QProcess p;
    p.setWorkingDirectory(folder());
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fixed locale keeps the tools' messages the same whatever language the machine uses.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.remove(QStringLiteral("PGPASSFILE"));
    p.setProcessEnvironment(env);
    // initdb and the server refuse to run as root, so setpriv switches to user, group and
    // supplementary groups of postgres before it runs the command. The "--" keeps the command's
    // own options from being read by setpriv.
    if (asPostgres_) {
        p.setProgram(QStringLiteral("setpriv"));
        p.setArguments(QStringList{QStringLiteral("--reuid"), QStringLiteral("postgres"),
                                   QStringLiteral("--regid"), QStringLiteral("postgres"),
                                   QStringLiteral("--init-groups"), QStringLiteral("--")} +
                       command);
    } else {
        p.setProgram(command.first());
        p.setArguments(command.mid(1));
    }
    p.start();
    const bool finished = p.waitForStarted() && p.waitForFinished(timeoutMs);
    const QString out = QString::fromLocal8Bit(p.readAll());
    if (output)
        *output = out;
    if (!finished) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Puts the data folder and log file in front of the action given in args. The server writes to
// that log file, and its tail goes into why_ on failure, since pg_ctl itself often says little
// more than that the start failed.
bool PgServer::pgCtl(const QStringList& args)
{
    QString out;
    const bool ok =
        run(QStringList{bin(QStringLiteral("pg_ctl")), QStringLiteral("-D"), dataDir(),
                        QStringLiteral("-l"), folder() + QStringLiteral("/server.log")} +
                args,
            &out);
    if (!ok)
        why_ = QStringLiteral("pg_ctl %1: %2 %3").arg(args.join(QLatin1Char(' ')), out, logTail());
    return ok;
}

bool PgServer::start()
{
    // Once the cluster has been started, initdb must not run again; the same data, port and folder
    // are taken up by restart().
    if (started_)
        return restart();
    for (const QString& tool : {QStringLiteral("initdb"), QStringLiteral("pg_ctl")}) {
        if (!QFileInfo(bin(tool)).isExecutable()) {
            why_ = QStringLiteral("%1 fehlt (Paket postgresql-15)").arg(bin(tool));
            return false;
        }
    }
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/travik-pg-XXXXXX"));
    if (!dir_->isValid()) {
        why_ = QStringLiteral("kein temporärer Ordner: %1").arg(dir_->errorString());
        return false;
    }
    // Has to be settled before the first run(), which reads it to choose the user.
    asPostgres_ = ::geteuid() == 0;
    if (asPostgres_) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw) {
            why_ = QStringLiteral("als root, aber ohne den Benutzer postgres");
            return false;
        }
        // The temporary folder belongs to root at this point; postgres must own it to create the
        // data folder, the socket and the log in it.
        if (::chown(QFile::encodeName(folder()).constData(), pw->pw_uid, pw->pw_gid) != 0) {
            why_ = QStringLiteral("chown %1: %2")
                       .arg(folder(), QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
    }
    port_ = freePort();
    if (port_ == 0) {
        why_ = QStringLiteral("kein freier Port auf 127.0.0.1");
        return false;
    }
    QString out;
    // Socket logins need no password, which query() relies on, while TCP logins must pass
    // scram-sha-256. With -N initdb does not wait for its files to reach the disk.
    if (!run({bin(QStringLiteral("initdb")), QStringLiteral("-D"), dataDir(), QStringLiteral("-U"),
              QStringLiteral("postgres"), QStringLiteral("-E"), QStringLiteral("UTF8"),
              QStringLiteral("--locale=C.UTF-8"), QStringLiteral("--auth-local=trust"),
              QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-N")},
             &out)) {
        why_ = QStringLiteral("initdb schlug fehl: %1").arg(out.right(2000));
        return false;
    }
    {
        // The block ends before the server starts: the stream is flushed and the file closed
        // there, so the server reads the whole configuration. Appended settings win over earlier
        // ones of the same name.
        QFile conf(dataDir() + QStringLiteral("/postgresql.conf"));
        if (!conf.open(QIODevice::Append | QIODevice::Text)) {
            why_ = QStringLiteral("postgresql.conf: %1").arg(conf.errorString());
            return false;
        }
        QTextStream s(&conf);
        s << "\n# travik test server\n"
          << "listen_addresses = '127.0.0.1'\n"
          << "port = " << port_ << "\n"
          << "unix_socket_directories = '" << socketDir() << "'\n"
          << "max_connections = 200\n"
          << "synchronous_commit = on\n"
          << "fsync = on\n"
          << "log_min_messages = warning\n";
    }
    if (!pgCtl({QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                QStringLiteral("start")}))
        return false;
    // Set as soon as the server runs, before the SQL setup, because isRunning() reports false
    // without it.
    started_ = true;
    QString error;
    // Two calls, since CREATE DATABASE cannot run in a transaction and several statements sent in
    // one PQexec share one. Both connect to the database postgres, as travik does not exist yet.
    if (!exec(
            QStringLiteral("CREATE ROLE travik LOGIN PASSWORD '%1'").arg(QLatin1String(kPassword)),
            &error, QStringLiteral("postgres")) ||
        !exec(QStringLiteral("CREATE DATABASE travik OWNER travik"), &error,
              QStringLiteral("postgres"))) {
        why_ = QStringLiteral("Einrichtung: %1").arg(error);
        broken_ = true;
        stop();
        return false;
    }
    return true;
}

// The first line of postmaster.pid is the process id; 0 stands for no file or no number. A clean
// stop removes the file but a crash leaves it, so callers also probe the process.
int PgServer::postmasterPid() const
{
    QFile f(dataDir() + QStringLiteral("/postmaster.pid"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readLine().trimmed().toInt();
}

bool PgServer::isRunning() const
{
    const int pid = started_ ? postmasterPid() : 0;
    // Signal 0 delivers nothing and only tests that the process exists. An unreaped zombie would
    // pass too, hence the waitpid in stop() and kill().
    return pid > 0 && ::kill(pid, 0) == 0;
}

bool PgServer::stop()
{
    // Read before pg_ctl runs, because a clean shutdown deletes the pid file.
    const pid_t pid = postmasterPid();
    const bool ok = pgCtl({QStringLiteral("-w"), QStringLiteral("-m"), QStringLiteral("fast"),
                           QStringLiteral("stop")});
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return ok;
}

// Does nothing when the server already runs. After kill() the start goes through PostgreSQL's
// crash recovery on the same data folder.
bool PgServer::restart()
{
    if (isRunning())
        return true;
    return pgCtl({QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                  QStringLiteral("start")});
}

bool PgServer::kill()
{
    const pid_t pm = postmasterPid();
    if (pm <= 0 || ::kill(pm, 0) != 0)
        return false;
    // Stopped, it forks no backend between the count and the kill.
    ::kill(pm, SIGSTOP);
    const QList<pid_t> children = childrenOf(pm);
    for (pid_t c : children)
        ::kill(c, SIGKILL);
    ::kill(pm, SIGKILL);
    ::waitpid(pm, nullptr, 0);
    // Their parent gone, the backends are ours to reap.
    for (pid_t c : children)
        ::waitpid(c, nullptr, 0);
    return true;
}

bool PgServer::signalAll(int signal)
{
    const pid_t pm = postmasterPid();
    if (pm <= 0 || ::kill(pm, 0) != 0)
        return false;
    ::kill(pm, signal);
    // The postmaster was signalled first, so under SIGSTOP it can fork no further process while
    // the children are listed.
    for (pid_t c : childrenOf(pm))
        ::kill(c, signal);
    return true;
}

// A paused server still counts as running, as signal 0 reaches stopped processes as well.
bool PgServer::pause()
{
    return signalAll(SIGSTOP);
}

// Needed before stop(): a suspended postmaster does not act on the shutdown request.
bool PgServer::resume()
{
    return signalAll(SIGCONT);
}

QList<QStringList> PgServer::query(const QString& sql, QString* error, const QString& db) const
{
    QList<QStringList> rows;
    const QByteArray conninfo = socketUri(QStringLiteral("postgres"), db).toUtf8();
    PGconn* c = PQconnectdb(conninfo.constData());
    // libpq hands back a connection object even when connecting failed; it carries the message and
    // still has to be finished.
    if (PQstatus(c) != CONNECTION_OK) {
        if (error)
            *error = QString::fromUtf8(PQerrorMessage(c));
        PQfinish(c);
        return rows;
    }
    // With several statements in sql, only the last one's result comes back, and an error ends the
    // run.
    PGresult* r = PQexec(c, sql.toUtf8().constData());
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
        if (error)
            *error = QString::fromUtf8(PQresultErrorMessage(r));
    } else {
        // An empty error is how exec() recognises success. It also tells a query without rows from
        // a failed one, as both return an empty list.
        if (error)
            error->clear();
        for (int i = 0; i < PQntuples(r); ++i) {
            QStringList row;
            for (int j = 0; j < PQnfields(r); ++j)
                row << (PQgetisnull(r, i, j) ? QString() : QString::fromUtf8(PQgetvalue(r, i, j)));
            rows << row;
        }
    }
    PQclear(r);
    PQfinish(c);
    return rows;
}

bool PgServer::exec(const QString& sql, QString* error, const QString& db) const
{
    QString e;
    query(sql, &e, db);
    if (error)
        *error = e;
    return e.isEmpty();
}

QString PgServer::scalar(const QString& sql, const QString& db) const
{
    // The error is dropped, so a failed query, no row and a NULL all end as a null QString.
    const QList<QStringList> rows = query(sql, nullptr, db);
    return rows.isEmpty() || rows.first().isEmpty() ? QString() : rows.first().first();
}

// libpq takes a host starting with a slash as a socket folder; inside a URI the slashes must be
// encoded, so "/tmp/x" becomes "%2Ftmp%2Fx". The port is needed here too, being part of the socket
// file's name.
QString PgServer::socketUri(const QString& user, const QString& db) const
{
    // One arg() only: the encoded folder holds "%2F", which a second one would fill in.
    return QStringLiteral("postgresql://%1@/%2?host=%3&port=%4")
        .arg(user, db, QString::fromUtf8(QUrl::toPercentEncoding(socketDir())),
             QString::number(port_));
}

QString PgServer::tcpUri(const QString& user, const QString& db) const
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(user).arg(port_).arg(db);
}

QString PgServer::logTail(int lines) const
{
    QFile f(folder() + QStringLiteral("/server.log"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QStringList all = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // The max keeps a log shorter than lines whole. When the log ends in a line break, the empty
    // piece after it counts as one of the lines.
    return all.mid(std::max(0, int(all.size()) - lines)).join(QLatin1Char('\n'));
}
