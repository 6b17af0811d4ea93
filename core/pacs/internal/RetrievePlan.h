#pragma once
// How a C-GET of a study is spread over associations: the requester must propose, with the SCP
// role, a presentation context for every class and stored transfer syntax it is to receive, and
// one association holds at most 128 contexts. Internal to core/pacs; no toolkit types.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace pacs::internal {

// One instance as an IMAGE-level C-FIND lists it.
struct InstanceListing {
    QString seriesUid;
    QString sopInstanceUid;
    QString sopClassUid;
    QStringList syntaxes; // Available Transfer Syntax UID; empty when the node does not say
};

struct ContextProposal {
    std::string sopClass;
    std::vector<std::string> syntaxes;
    bool operator<(const ContextProposal& o) const
    {
        return sopClass != o.sopClass ? sopClass < o.sopClass : syntaxes < o.syntaxes;
    }
    bool operator==(const ContextProposal& o) const { return sopClass == o.sopClass && syntaxes == o.syntaxes; }
};

// What one C-GET request asks for: a whole series, or the instances named (IMAGE level).
struct RetrieveUnit {
    QString seriesUid;
    QStringList instanceUids; // empty: the whole series
};

struct AssociationPlan {
    std::vector<ContextProposal> contexts; // storage contexts, sorted
    QList<RetrieveUnit> units;
};

// The storage contexts one class needs, each with one syntax, so that the sender finds its
// stored syntax among those accepted and never converts to one we picked: every stored syntax
// listed, explicit and implicit VR little endian. Where the
// node did not list a syntax, every compressed one we keep. Structured reports and presentation
// states carry no pixels: uncompressed and deflated.
std::vector<ContextProposal> contextsForClass(const std::string& sopClass, const std::vector<std::string>& storedSyntaxes,
                                          bool syntaxesKnown);

// Groups the instances by series into as few associations as hold maxContexts storage contexts
// each (one context of each association is the C-GET model's own). A series needing more than
// one association holds is split into its instances.
std::vector<AssociationPlan> planGetAssociations(const QList<InstanceListing>& instances, int maxContexts = 127);

// One association for the whole study from its list of classes (no syntaxes known), when their
// contexts fit; nothing when the list is empty or too long.
std::optional<AssociationPlan> planForClasses(const QStringList& sopClasses, int maxContexts = 127);

} // namespace pacs::internal
