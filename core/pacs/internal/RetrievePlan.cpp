#include "pacs/internal/RetrievePlan.h"

#include "pacs/internal/network.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QMap>

#include <algorithm>
#include <map>
#include <set>

namespace pacs::internal {

namespace {

bool carriesNoPixels(const std::string& sopClass)
{
    static const std::string sr = "1.2.840.10008.5.1.4.1.1.88.";
    static const std::string pr = "1.2.840.10008.5.1.4.1.1.11.";
    return sopClass.compare(0, sr.size(), sr) == 0 || sopClass.compare(0, pr.size(), pr) == 0;
}


using ContextSet = std::set<ContextProposal>;

ContextSet needsOf(const QList<const InstanceListing*>& instances)
{
    // Per class: the syntaxes listed, and whether any instance of it came without a list.
    std::map<std::string, std::pair<std::set<std::string>, bool>> classes;
    for (const InstanceListing* i : instances) {
        auto& entry = classes[i->sopClassUid.toStdString()];
        if (i->syntaxes.isEmpty())
            entry.second = true;
        for (const QString& s : i->syntaxes)
            entry.first.insert(s.toStdString());
    }
    ContextSet out;
    for (const auto& [sopClass, syntaxes] : classes) {
        const std::vector<std::string> stored(syntaxes.first.begin(), syntaxes.first.end());
        for (const ContextProposal& c : contextsForClass(sopClass, stored, !syntaxes.second))
            out.insert(c);
    }
    return out;
}

} // namespace

std::vector<ContextProposal> contextsForClass(const std::string& sopClass, const std::vector<std::string>& storedSyntaxes,
                                          bool syntaxesKnown)
{
    // Explicit and implicit VR each alone too: a sender picking one of a pair might convert.
    std::set<std::string> syntaxes{UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
    // A syntax the toolkit does not know could not be carried (see network.cpp): such files come
    // uncompressed or not at all.
    for (const std::string& s : storedSyntaxes) {
        if (DcmXfer(s.c_str()).getXfer() != EXS_Unknown)
            syntaxes.insert(s);
    }
    if (!syntaxesKnown) {
        if (carriesNoPixels(sopClass)) {
            syntaxes.insert(UID_DeflatedExplicitVRLittleEndianTransferSyntax);
        } else {
            for (const char* s : network::storedTransferSyntaxes()) {
                if (!network::isUncompressed(s))
                    syntaxes.insert(s);
            }
        }
    }
    std::vector<ContextProposal> out;
    for (const std::string& s : syntaxes)
        out.push_back({sopClass, {s}});
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<AssociationPlan> planForClasses(const QStringList& sopClasses, int maxContexts)
{
    if (sopClasses.isEmpty())
        return std::nullopt;
    ContextSet all;
    for (const QString& c : sopClasses) {
        for (const ContextProposal& proposal : contextsForClass(c.toStdString(), {}, false))
            all.insert(proposal);
    }
    if (int(all.size()) > maxContexts)
        return std::nullopt;
    AssociationPlan plan;
    plan.contexts.assign(all.begin(), all.end());
    return plan;
}

std::vector<AssociationPlan> planGetAssociations(const QList<InstanceListing>& instances, int maxContexts)
{
    // Units in the order their series first appear: whole series, or single instances of a
    // series too rich for one association.
    QStringList order;
    QMap<QString, QList<const InstanceListing*>> bySeries;
    for (const InstanceListing& i : instances) {
        if (!bySeries.contains(i.seriesUid))
            order << i.seriesUid;
        bySeries[i.seriesUid] << &i;
    }
    struct Unit {
        RetrieveUnit unit;
        ContextSet needs;
    };
    std::vector<Unit> units;
    for (const QString& series : order) {
        const QList<const InstanceListing*>& members = bySeries[series];
        ContextSet needs = needsOf(members);
        if (int(needs.size()) <= maxContexts) {
            units.push_back({{series, {}}, std::move(needs)});
            continue;
        }
        for (const InstanceListing* i : members)
            units.push_back({{series, {i->sopInstanceUid}}, needsOf({i})});
    }

    std::vector<AssociationPlan> plans;
    ContextSet current;
    AssociationPlan plan;
    for (Unit& u : units) {
        ContextSet grown = current;
        grown.insert(u.needs.begin(), u.needs.end());
        if (int(grown.size()) > maxContexts && !plan.units.isEmpty()) {
            plan.contexts.assign(current.begin(), current.end());
            plans.push_back(std::move(plan));
            plan = AssociationPlan();
            grown = u.needs;
        }
        current = std::move(grown);
        plan.units << u.unit;
    }
    if (!plan.units.isEmpty()) {
        plan.contexts.assign(current.begin(), current.end());
        plans.push_back(std::move(plan));
    }
    return plans;
}

} // namespace pacs::internal
