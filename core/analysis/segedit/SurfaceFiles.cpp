// STL and OBJ writers of SurfaceMesh (declared in SurfaceMesh.h).
#include "analysis/segedit/SurfaceMesh.h"

#include <QFile>
#include <QSaveFile>

#include <cstring>

namespace analysis::segedit {

namespace {

void putFloat(QByteArray& out, double v)
{
    const float f = float(v);
    char b[4];
    std::memcpy(b, &f, 4); // little-endian hosts only, as the format is
    out.append(b, 4);
}

bool finish(QSaveFile& file, const QByteArray& data, const QString& path, QString* error)
{
    if (file.write(data) != data.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("Не удалось записать файл %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

bool writeStl(const SurfaceMesh& mesh, const QString& path, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("Не удалось записать файл %1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray out;
    out.reserve(84 + int(mesh.triangles.size()) * 50);
    QByteArray header("binary STL, millimetres");
    header.resize(80, '\0');
    out.append(header);
    const uint32_t count = uint32_t(mesh.triangles.size());
    char c[4];
    std::memcpy(c, &count, 4);
    out.append(c, 4);
    for (const auto& t : mesh.triangles) {
        const Vec3& a = mesh.vertices[t[0]];
        const Vec3& b = mesh.vertices[t[1]];
        const Vec3& d = mesh.vertices[t[2]];
        Vec3 n = cross(b - a, d - a);
        const double len = length(n);
        if (len > 0)
            n = (1.0 / len) * n;
        const Vec3* corners[4] = {&n, &a, &b, &d};
        for (const Vec3* p : corners)
            for (int k = 0; k < 3; ++k)
                putFloat(out, (*p)[size_t(k)]);
        out.append(2, '\0');
    }
    return finish(file, out, path, error);
}

bool writeObj(const SurfaceMesh& mesh, const QString& path, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("Не удалось записать файл %1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray out;
    out.reserve(int(mesh.vertices.size()) * 36 + int(mesh.triangles.size()) * 24);
    out.append("# millimetres, patient coordinates\n");
    for (const Vec3& v : mesh.vertices)
        out.append("v " + QByteArray::number(v[0], 'f', 4) + ' ' + QByteArray::number(v[1], 'f', 4) + ' '
                   + QByteArray::number(v[2], 'f', 4) + '\n');
    for (const auto& t : mesh.triangles)
        out.append("f " + QByteArray::number(t[0] + 1) + ' ' + QByteArray::number(t[1] + 1) + ' '
                   + QByteArray::number(t[2] + 1) + '\n');
    return finish(file, out, path, error);
}

} // namespace analysis::segedit
