// qelm_crash_test: kills a real `QelmServer --headless` (SIGKILL) at random instants while it
// takes posts, deletions and polls of three PCs and runs its start-up backups, restarts it
// after every kill and checks its files: no acknowledged post lost, no record twice, no
// damaged line, no temporary file left, and every PC that was answered with a record listed
// as delivered for it. The server runs without a rate limit, so every post is a write.
// Prints the figures; exit status 1 when any check failed.
//
//   qelm_crash_test [--kills N] [--seed S] [--max-delay-ms D] [--server PROGRAM] [--keep]
#include "common/DeliveryList.h"
#include "common/NameValueList.h"
#include "common/RecordCodec.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/TextFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <thread>

using namespace qelm;
using namespace Qt::StringLiterals;

namespace {

struct Options {
    int kills = 100;
    quint32 seed = std::random_device{}();
    int maxDelayMs = 400;
    bool keep = false;
    QString server; // the program to run; the build's QelmServer when empty
};

// What the program knows of each record it posted: the server acknowledged it or not, and
// whether it is (or may be) deleted.
struct Post {
    QString dateTime;
    qint32 randam = 0;
    bool acknowledged = false; // 200 true: must be stored
    bool uncertain = false;    // no answer: may be stored, at most once
    bool deleted = false;      // deletion acknowledged: must be gone
    bool mayBeDeleted = false; // deletion without an answer
};

struct Figures {
    int kills = 0;
    // Posts and deletions: answered (200), refused (any other status), unanswered (killed).
    int posts = 0, acknowledged = 0, postsRefused = 0, unanswered = 0;
    // A deletion answered false found no record (the start-up backup had moved it).
    int deletions = 0, deletionsAcknowledged = 0, deletionsNotFound = 0, deletionsRefused = 0;
    int polls = 0, deliveriesChecked = 0, deliveriesLost = 0;
    int lost = 0, duplicated = 0, corrupt = 0, tempFiles = 0, resurrected = 0;
    int checks = 0;
};

// The PCs that poll while the server is killed.
constexpr const char* kPcs[] = {"00-00-00-00-0C-01", "00-00-00-00-0C-02", "00-00-00-00-0C-03"};

// A record a PC was answered with: which PC, and the record's post.
struct Delivery {
    int pc = 0;
    size_t post = 0;
};

QByteArray jsonString(const QString& text) {
    QByteArray out = "\"";
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            out += '\\';
        if (c == u'\r')
            out += "\\r";
        else if (c == u'\n')
            out += "\\n";
        else
            out += QString(c).toUtf8();
    }
    return out + "\"";
}

class CrashRun {
public:
    CrashRun(const Options& options, const QString& folder)
        : m_options(options)
        , m_random(options.seed)
        , m_server(folder, "backupIntervalTime=0\npostsPerSecond=0\n") {
        if (!options.server.isEmpty())
            m_server.process().setProgram(options.server);
    }

    bool run();
    const Figures& figures() const { return m_figures; }

private:
    void prefillBackup();
    // Posts and deletes until the server is killed.
    void operateUntilKilled(const std::atomic<bool>& killed);
    void postOne();
    void deleteOne();
    // One poll of one of the PCs, from a minute back; notes the records it was given.
    void pollOne();
    // Every PC answered with a record since the last check (and a sample of earlier ones)
    // is listed as delivered for it, unless the record is or may be deleted.
    void checkDeliveries();
    // Checks the files of a freshly started server; reports each fault on stderr.
    void check();
    QString text(int id) const { return QStringLiteral("crash-%1").arg(id); }

    Options m_options;
    std::mt19937 m_random;
    test::ServerProcess m_server;
    std::vector<Post> m_posts;
    QHash<QString, size_t> m_postByText;
    std::vector<Delivery> m_deliveries;
    size_t m_deliveriesChecked = 0; // m_deliveries before this were checked once
    Figures m_figures;
};

void CrashRun::prefillBackup() {
    // A backup file of a few megabytes, so that backup runs take long enough to be hit.
    QStringList lines;
    const DateTimeValue old = datetime::fromQDateTime(QDateTime::currentDateTime()) - 30;
    for (int i = 0; i < 20000; ++i)
        lines << tabJoin({kRecordMarker, datetime::format(old + i * datetime::seconds(1)),
                          QStringLiteral("1"), QStringLiteral("archived %1 ").arg(i).repeated(4),
                          QString(), QString(), QStringLiteral("3"), QString::number(i),
                          QStringLiteral("PC"), QString(), QString(), QStringLiteral("s")},
                         TabMode::Loose);
    text::writeLines(m_server.path(QStringLiteral("qelm_backup.txt")), lines);
}

void CrashRun::postOne() {
    const int id = int(m_posts.size());
    Post post;
    // Half of them old enough for the next start-up backup to move them.
    const int daysAgo = std::uniform_int_distribution<int>(0, 1)(m_random) * 5;
    post.dateTime = datetime::format(datetime::fromQDateTime(QDateTime::currentDateTime()) -
                                     datetime::days(daysAgo) - datetime::seconds(10));
    post.randam = qint32(m_random() & 0x7FFFFFFF);
    const QString request =
        listText({QStringLiteral("dateTime=") + post.dateTime, QStringLiteral("dataType=1"),
                  QStringLiteral("messageText=") + text(id), QStringLiteral("level=3"),
                  QStringLiteral("randam=") + QString::number(post.randam),
                  QStringLiteral("senderName=crash")});
    const test::HttpReply reply = test::postJson(m_server.port(), "registMessage",
                                                 "{\"_parameters\":[" + jsonString(request) + "]}");
    ++m_figures.posts;
    post.acknowledged = reply.status == 200 && reply.body.contains("true");
    post.uncertain = reply.status == 0;
    m_figures.acknowledged += post.acknowledged;
    m_figures.unanswered += post.uncertain;
    m_figures.postsRefused += !post.acknowledged && !post.uncertain;
    m_postByText.insert(text(id), m_posts.size());
    m_posts.push_back(post);
}

void CrashRun::deleteOne() {
    std::vector<size_t> candidates;
    for (size_t i = 0; i < m_posts.size(); ++i) {
        if (m_posts[i].acknowledged && !m_posts[i].deleted && !m_posts[i].mayBeDeleted)
            candidates.push_back(i);
    }
    if (candidates.empty())
        return;
    Post& post = m_posts[candidates[m_random() % candidates.size()]];
    const QByteArray body = "{\"_parameters\":[" +
                            QByteArray::number(datetime::parse(post.dateTime), 'g', 17) + "," +
                            QByteArray::number(post.randam) + "]}";
    const test::HttpReply reply = test::postJson(m_server.port(), "deleteMessage", body);
    ++m_figures.deletions;
    if (reply.status == 200 && reply.body.contains("true")) {
        post.deleted = true;
        ++m_figures.deletionsAcknowledged;
    } else if (reply.status == 0) {
        post.mayBeDeleted = true;
    } else if (reply.status == 200) {
        ++m_figures.deletionsNotFound;
    } else {
        ++m_figures.deletionsRefused;
    }
}

void CrashRun::pollOne() {
    const int pc = int(m_random() % std::size(kPcs));
    const DateTimeValue since =
        datetime::fromQDateTime(QDateTime::currentDateTime()) - datetime::seconds(60);
    const QByteArray body = "{\"_parameters\":[" + QByteArray::number(since, 'g', 17) + ",\"\",\"" +
                            kPcs[pc] + "\",\"127.0.0.1\",\"CRASH-PC" + QByteArray::number(pc) +
                            "\",\"user\"]}";
    const test::HttpReply reply = test::postJson(m_server.port(), "checkMessage", body);
    if (reply.status != 200)
        return;
    ++m_figures.polls;
    // The records' texts are "crash-N": their lines need not be read whole.
    for (qsizetype at = reply.body.indexOf("crash-"); at >= 0;
         at = reply.body.indexOf("crash-", at + 1)) {
        qsizetype end = at + 6;
        while (end < reply.body.size() && std::isdigit(uchar(reply.body[end])))
            ++end;
        const auto post = m_postByText.constFind(QString::fromLatin1(reply.body.mid(at, end - at)));
        if (post != m_postByText.constEnd())
            m_deliveries.push_back({pc, *post});
    }
}

void CrashRun::checkDeliveries() {
    std::vector<size_t> toCheck;
    for (size_t i = m_deliveriesChecked; i < m_deliveries.size(); ++i)
        toCheck.push_back(i);
    // Earlier ones must stay delivered too: a sample of them.
    for (int i = 0; i < 20 && m_deliveriesChecked > 0; ++i)
        toCheck.push_back(m_random() % m_deliveriesChecked);
    m_deliveriesChecked = m_deliveries.size();
    QHash<size_t, QList<DeliveryEntry>> lists;
    for (const size_t i : toCheck) {
        const Delivery& d = m_deliveries[i];
        const Post& post = m_posts[d.post];
        if (post.deleted || post.mayBeDeleted)
            continue;
        if (!lists.contains(d.post)) {
            const QByteArray body = "{\"_parameters\":[" +
                                    QByteArray::number(datetime::parse(post.dateTime), 'g', 17) +
                                    "," + QByteArray::number(post.randam) + "]}";
            const test::HttpReply reply = test::postJson(m_server.port(), "getDeliveryList", body);
            const QString list = QJsonDocument::fromJson(reply.body)
                                     .object()
                                     .value(u"result"_s)
                                     .toArray()
                                     .at(0)
                                     .toString();
            lists.insert(d.post,
                         reply.status == 200 ? parseDeliveryList(list) : QList<DeliveryEntry>());
        }
        ++m_figures.deliveriesChecked;
        bool delivered = false;
        for (const DeliveryEntry& e : lists.value(d.post))
            delivered = delivered || (e.macAddr == QLatin1String(kPcs[d.pc]) && e.delivered);
        if (!delivered) {
            ++m_figures.deliveriesLost;
            std::fprintf(stderr, "%s was given %s but is not listed as delivered\n", kPcs[d.pc],
                         qPrintable(text(int(d.post))));
        }
    }
}

void CrashRun::operateUntilKilled(const std::atomic<bool>& killed) {
    // Calls begin once the service answers; the kill may come before, during the start-up
    // backup.
    bool ready = false;
    while (!killed && !ready) {
        ready = test::httpExchange(m_server.port(),
                                   "GET /datasnap/rest/TServerMethods1/getDateTime HTTP/1.1\r\n"
                                   "Host: 127.0.0.1\r\nConnection: close\r\n\r\n")
                    .status == 200;
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (!killed) {
        const int what = std::uniform_int_distribution<int>(0, 5)(m_random);
        if (what == 0)
            deleteOne();
        else if (what == 1)
            pollOne();
        else
            postOne();
    }
}

void CrashRun::check() {
    ++m_figures.checks;
    QHash<QString, int> count;
    for (const char* name : {"qelm_data.txt", "qelm_backup.txt"}) {
        for (const QString& line : text::readLines(m_server.path(QString::fromLatin1(name)))) {
            const QStringList fields = tabSplit(line, TabMode::Strict);
            const bool record =
                fields.size() == 12 && fields[0] == kRecordMarker && datetime::tryParse(fields[1]);
            const QString body = fields.value(field::MessageText);
            if (!record || (!body.startsWith(u"crash-") && !body.startsWith(u"archived"))) {
                ++m_figures.corrupt;
                std::fprintf(stderr, "corrupt line in %s: %s\n", name, qPrintable(line));
                continue;
            }
            ++count[body];
        }
    }
    for (const QString& line : text::readLines(m_server.logPath())) {
        if (!datetime::tryParse(csvValue(line, 0))) {
            ++m_figures.corrupt;
            std::fprintf(stderr, "corrupt log line: %s\n", qPrintable(line));
        }
    }
    for (auto it = count.cbegin(); it != count.cend(); ++it) {
        if (it.value() > 1) {
            ++m_figures.duplicated;
            std::fprintf(stderr, "%s stored %d times\n", qPrintable(it.key()), it.value());
        }
    }
    for (size_t id = 0; id < m_posts.size(); ++id) {
        Post& post = m_posts[id];
        const int n = count.value(text(int(id)));
        if (post.deleted && n > 0) {
            ++m_figures.resurrected;
            std::fprintf(stderr, "%s deleted but stored\n", qPrintable(text(int(id))));
        } else if (post.acknowledged && !post.deleted && !post.mayBeDeleted && n == 0) {
            ++m_figures.lost;
            std::fprintf(stderr, "%s acknowledged but lost\n", qPrintable(text(int(id))));
        }
        // Settled for the next checks: what is stored now must stay, what is gone stays gone.
        if (post.uncertain) {
            post.uncertain = false;
            post.acknowledged = n > 0;
        }
        if (post.mayBeDeleted) {
            post.mayBeDeleted = false;
            post.deleted = n == 0;
        }
    }
    const QStringList known{
        "QelmServer.ini",       "qelm_data.txt",
        "qelm_data_order.txt",  "qelm_backup.txt",
        "qelm_logfile.txt",     "qelm_pccheck.txt",
        "qelm_macaddr.txt",     "qelm_pcs.txt",
        "qelm_pcs_ack.txt",     "qelm_pcs_arrival.txt",
        "qelm_pcs_journal.txt", "qelm_data.txt.lock"}; // the lock that keeps a second server off
    const QDir folder(m_server.path(QString()));
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!known.contains(name)) {
            ++m_figures.tempFiles;
            std::fprintf(stderr, "file left: %s\n", qPrintable(name));
        }
    }
}

bool CrashRun::run() {
    prefillBackup();
    // Half the kills come while the server starts (its start-up backup moves records), the
    // other half while it serves; the start's length is measured at each checked start.
    qint64 startMs = 100;
    for (int k = 0; k < m_options.kills; ++k) {
        std::uniform_int_distribution<qint64> delay(
            k % 2 ? startMs : 0, k % 2 ? startMs + m_options.maxDelayMs : startMs);
        m_server.process().start();
        if (!m_server.process().waitForStarted(5000)) {
            std::fprintf(stderr, "the server does not start\n");
            return false;
        }
        const auto pid = pid_t(m_server.process().processId());
        std::atomic<bool> killed = false;
        const qint64 ms = delay(m_random);
        std::thread killer([pid, ms, &killed] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            ::kill(pid, SIGKILL);
            killed = true;
        });
        operateUntilKilled(killed);
        killer.join();
        m_server.process().waitForFinished(5000);
        ++m_figures.kills;

        // The next start recovers; its files must hold every record once.
        QElapsedTimer start;
        start.start();
        if (!m_server.start()) {
            std::fprintf(stderr, "the server does not start again after kill %d: %s\n", k + 1,
                         m_server.standardError().constData());
            return false;
        }
        startMs = start.elapsed();
        check();
        checkDeliveries();
        // Records for the next start-up backup to move (the checked start moved the others).
        for (int i = 0; i < 20; ++i)
            postOne();
        m_server.process().kill();
        m_server.process().waitForFinished(5000);
    }
    return true;
}

Options parse(const QStringList& args) {
    Options o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const QString value = args.value(i + 1);
        if (a == u"--kills")
            o.kills = value.toInt(), ++i;
        else if (a == u"--seed")
            o.seed = value.toUInt(), ++i;
        else if (a == u"--max-delay-ms")
            o.maxDelayMs = value.toInt(), ++i;
        else if (a == u"--server")
            o.server = value, ++i;
        else if (a == u"--keep")
            o.keep = true;
    }
    return o;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const Options options = parse(app.arguments());
    QTemporaryDir dir;
    dir.setAutoRemove(!options.keep);
    QElapsedTimer elapsed;
    elapsed.start();
    CrashRun run(options, dir.path());
    const bool ran = run.run();
    const Figures& f = run.figures();
    std::printf("seed=%u kills=%d checks=%d posts=%d posts_answered=%d posts_refused=%d "
                "posts_unanswered=%d deletions=%d deletions_answered=%d deletions_not_found=%d "
                "deletions_refused=%d "
                "polls=%d deliveries_checked=%d deliveries_lost=%d lost=%d duplicated=%d "
                "corrupt=%d temp_files=%d resurrected=%d seconds=%.1f\n",
                options.seed, f.kills, f.checks, f.posts, f.acknowledged, f.postsRefused,
                f.unanswered, f.deletions, f.deletionsAcknowledged, f.deletionsNotFound,
                f.deletionsRefused, f.polls, f.deliveriesChecked, f.deliveriesLost, f.lost,
                f.duplicated, f.corrupt, f.tempFiles, f.resurrected, elapsed.elapsed() / 1000.0);
    if (options.keep)
        std::printf("files kept in %s\n", qPrintable(dir.path()));
    const bool clean = ran && f.lost == 0 && f.duplicated == 0 && f.corrupt == 0 &&
                       f.tempFiles == 0 && f.resurrected == 0 && f.deliveriesLost == 0;
    return clean ? 0 : 1;
}
