#pragma once
// Archive rows and builder inputs for fixture series, read back the way the program reads them.

#include "render/MprVolume.h"
#include "support/ArchiveRows.h"

#include <QList>

namespace volumetest {

using testsupport::archiveRows;

inline render::MprSliceInput sliceInput(const db::InstanceRow& row)
{
    return render::sliceInputFromRow(row);
}

inline QList<render::MprSliceInput> sliceInputs(const QList<db::InstanceRow>& rows)
{
    QList<render::MprSliceInput> out;
    for (const db::InstanceRow& r : rows)
        out << sliceInput(r);
    return out;
}

} // namespace volumetest
