// Hanging protocol speed: choosing the protocol of a study among 200 (every rule set, the study
// passing every rule of most protocols, so that every rule is tried), median of many runs; the
// file of those 200 read and checked; the chosen stage's series assigned.
//
//   bench_hanging [--runs N]
//
// Later figures of the viewer's hanging go here too: hang_local (a local study and its prior in
// their panels), hang_pacs (the prior fetched from a PACS), max_stall (the GUI thread's longest
// stall meanwhile).

#include "dicom/HangingProtocolDefaults.h"
#include "dicom/HangingProtocolFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace dicom::hanging;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QList<Protocol> twoHundred()
{
    QList<Protocol> list = defaultProtocols();
    const QStringList parts = {"CHEST", "ABDOMEN", "HEAD", "PELVIS", "SPINE", "KNEE", "NECK", "HEART"};
    for (int i = 0; list.size() < 200; ++i) {
        Protocol p = list.at(i % 10);
        p.name = QStringLiteral("Протокол %1").arg(i);
        p.match.modality = WildcardPattern({QStringLiteral("CT"), QStringLiteral("C?"), QStringLiteral("PT")});
        p.match.bodyPart = WildcardPattern({parts.at(i % parts.size()), QStringLiteral("*ST")});
        p.match.studyDescription = WildcardPattern(
            {QStringLiteral("*THORAX*CONTRAST*%1*").arg(i), QStringLiteral("*ГРУД*КОНТРАСТ*"), QStringLiteral("*ROUTINE*")});
        p.match.seriesDescription =
            WildcardPattern({QStringLiteral("*ARTER*%1"), QStringLiteral("*VEN?US*"), QStringLiteral("*PHASE %1*").arg(i % 5)});
        p.match.seriesNumber = WildcardPattern({QStringLiteral("%1?").arg(i % 9 + 1), QStringLiteral("1*")});
        list.append(p);
    }
    return list;
}

StudyFacts study()
{
    StudyFacts s;
    s.studyUid = QStringLiteral("1.2.3");
    s.modalities = {QStringLiteral("CT"), QStringLiteral("SR")};
    s.bodyPart = QStringLiteral("CHEST");
    s.description = QStringLiteral("CT THORAX WITH CONTRAST ROUTINE 2.0 MM");
    const Orientation planes[] = {Orientation::Axial, Orientation::Coronal, Orientation::Sagittal};
    for (int i = 0; i < 24; ++i) {
        SeriesFacts f;
        f.seriesUid = QStringLiteral("1.2.3.%1").arg(i);
        f.modality = QStringLiteral("CT");
        f.number = i + 1;
        f.description = QStringLiteral("Thorax arterial phase %1 1.0 B70f lung reconstruction").arg(i);
        f.kernel = i % 2 ? QStringLiteral("B70f") : QStringLiteral("B30f");
        f.orientation = planes[i % 3];
        s.series.append(f);
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 501;
    const QStringList args = app.arguments();
    const int at = int(args.indexOf(QStringLiteral("--runs")));
    if (at > 0 && at + 1 < args.size())
        runs = std::max(1, args.at(at + 1).toInt());

    const QList<Protocol> protocols = twoHundred();
    const StudyFacts facts = study();
    std::vector<double> match;
    int chosen = -1;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        const auto best = bestProtocol(protocols, facts);
        match.push_back(t.nsecsElapsed() / 1e6);
        chosen = best ? best->index : -1;
    }

    const QByteArray json = protocolsJson(protocols);
    std::vector<double> parse;
    int kept = 0;
    for (int r = 0; r < std::max(1, runs / 20); ++r) {
        QElapsedTimer t;
        t.start();
        kept = int(parseProtocols(json).protocols.size());
        parse.push_back(t.nsecsElapsed() / 1e6);
    }

    std::vector<double> assign;
    const QList<StudyFacts> priors = {facts};
    for (int r = 0; r < runs && chosen >= 0; ++r) {
        QElapsedTimer t;
        t.start();
        const QList<PanelAssignment> a = assignSeries(protocols.at(chosen).stages.first(), facts, priors);
        assign.push_back(t.nsecsElapsed() / 1e6);
        if (a.isEmpty())
            return 1;
    }

    std::printf("# %d protocols, %d series, chosen %d, %d read back from %lld bytes\n", int(protocols.size()),
                int(facts.series.size()), chosen, kept, static_cast<long long>(json.size()));
    std::printf("match_200: %.3f ms\n", median(match));
    std::printf("parse_200: %.3f ms\n", median(parse));
    if (!assign.empty())
        std::printf("assign_stage: %.3f ms\n", median(assign));
    return 0;
}
