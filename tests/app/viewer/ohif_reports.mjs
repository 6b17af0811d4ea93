// Measurement reports as OHIF stores them, written and read by dcmjs's Cornerstone and
// Cornerstone3D adapters (the pinned npm peers of the build tree).
//
//   node ohif_reports.mjs PEERS write OUTDIR IMAGE...   two reports on the first image:
//       OUTDIR/cornerstone.dcm    Cornerstone's Length, CobbAngle, Bidirectional, EllipticalRoi,
//                                 CircleRoi, RectangleRoi, FreehandRoi, ArrowAnnotate (its Angle
//                                 cannot write: dcmjs has no TID300 Angle any more)
//       OUTDIR/cornerstone3d.dcm  Cornerstone3D's Length, Angle, CobbAngle, Bidirectional,
//                                 EllipticalROI, CircleROI, RectangleROI, PlanarFreehandROI,
//                                 ArrowAnnotate
//   node ohif_reports.mjs PEERS read PATH IMAGE...      the tools both adapters load from a report
//
// PEERS is the folder npm installed the packages into. Each prints JSON: per adapter, per tool,
// the values its tool shows (length, angle, axes, area, text) and its points in image pixels.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [peers, command, ...rest] = process.argv.slice(2);
// The libraries' notices go with the errors: the output is JSON alone.
console.log = console.info = console.warn = console.error;

// The packages' own ES module builds, as the adapters import each other.
async function esm(name) {
  const folder = join(peers, 'node_modules', name);
  const pkg = JSON.parse(readFileSync(join(folder, 'package.json'), 'utf8'));
  const entry = pkg.exports?.['.']?.import ?? pkg.module ?? pkg.main;
  return import(pathToFileURL(join(folder, entry)).href);
}

const dcmjs = (await esm('dcmjs')).default;
const core = await esm('@cornerstonejs/core');
const adapters = await esm('@cornerstonejs/adapters');
core.utilities.logger?.adaptersLog?.setLevel?.('silent');
const legacy = adapters.adaptersSR.Cornerstone;
const cs3d = adapters.adaptersSR.Cornerstone3D;

// ---- the images and the metadata the adapters ask for ----

const images = new Map(); // image id -> naturalized dataset
function loadImages(paths) {
  paths.forEach((path, i) => {
    const bytes = readFileSync(path);
    const dict = dcmjs.data.DicomMessage.readFile(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
    images.set(`qw:${i}`, dcmjs.data.DicomMetaDictionary.naturalizeDataset(dict.dict));
  });
}

function planeOf(ds) {
  const o = ds.ImageOrientationPatient.map(Number);
  const s = ds.PixelSpacing.map(Number); // between rows, between columns
  return {
    frameOfReferenceUID: ds.FrameOfReferenceUID,
    rows: ds.Rows,
    columns: ds.Columns,
    imageOrientationPatient: o,
    rowCosines: o.slice(0, 3),
    columnCosines: o.slice(3, 6),
    imagePositionPatient: ds.ImagePositionPatient.map(Number),
    // Cornerstone steps rowPixelSpacing along a row and columnPixelSpacing down a column.
    rowPixelSpacing: s[1],
    columnPixelSpacing: s[0],
    pixelSpacing: s,
  };
}

const metadata = {
  get(type, imageId) {
    const ds = images.get(imageId);
    if (!ds)
      return undefined;
    switch (type) {
    case 'imagePlaneModule': return planeOf(ds);
    case 'imagePixelModule': return { rows: ds.Rows, columns: ds.Columns };
    case 'sopCommonModule': return { sopClassUID: ds.SOPClassUID, sopInstanceUID: ds.SOPInstanceUID };
    case 'generalSeriesModule':
      return { studyInstanceUID: ds.StudyInstanceUID, seriesInstanceUID: ds.SeriesInstanceUID, modality: ds.Modality };
    case 'instance': return ds;
    case 'frameNumber': return undefined;
    default: return undefined;
    }
  },
};
core.metaData.addProvider((type, imageId) => metadata.get(type, imageId), 10000);

const toWorld = (imageId, p) => core.utilities.imageToWorldCoords(imageId, p);
const toImage = (imageId, w) => core.utilities.worldToImageCoords(imageId, w);

// ---- the measurements written: pixel points and values in mm as the tools work them out ----

function spacing(imageId) {
  const s = images.get(imageId).PixelSpacing.map(Number);
  return { x: s[1], y: s[0] };
}
function mm(imageId, a, b) {
  const s = spacing(imageId);
  return Math.hypot((a[0] - b[0]) * s.x, (a[1] - b[1]) * s.y);
}
function angleDeg(imageId, u0, u1, v0, v1) {
  const s = spacing(imageId);
  const u = [(u1[0] - u0[0]) * s.x, (u1[1] - u0[1]) * s.y];
  const v = [(v1[0] - v0[0]) * s.x, (v1[1] - v0[1]) * s.y];
  const c = (u[0] * v[0] + u[1] * v[1]) / (Math.hypot(...u) * Math.hypot(...v));
  return (Math.acos(Math.max(-1, Math.min(1, c))) * 180) / Math.PI;
}
function polygonArea(imageId, pts) {
  const s = spacing(imageId);
  let a = 0;
  for (let i = 0; i < pts.length; ++i) {
    const p = pts[i], q = pts[(i + 1) % pts.length];
    a += p[0] * q[1] - q[0] * p[1];
  }
  return (Math.abs(a) / 2) * s.x * s.y;
}
function perimeter(imageId, pts) {
  let l = 0;
  for (let i = 0; i < pts.length; ++i)
    l += mm(imageId, pts[i], pts[(i + 1) % pts.length]);
  return l;
}

function shapes(imageId) {
  const freehand = [];
  for (let i = 0; i < 20; ++i) {
    const t = (2 * Math.PI * i) / 20;
    freehand.push([11 + 4 * Math.cos(t), 11 + 3 * Math.sin(t) + 0.5 * Math.sin(3 * t)]);
  }
  return {
    length: { points: [[2, 3], [12, 7]], value: mm(imageId, [2, 3], [12, 7]) },
    angle: { points: [[3, 10], [8, 12], [14, 9]], value: angleDeg(imageId, [8, 12], [3, 10], [8, 12], [14, 9]) },
    cobb: { points: [[2, 14], [9, 15], [4, 4], [12, 2]], value: angleDeg(imageId, [2, 14], [9, 15], [4, 4], [12, 2]) },
    bidirectional: {
      long: [[3, 5], [13, 9]], short: [[9, 4.5], [7, 9.5]],
      length: mm(imageId, [3, 5], [13, 9]), width: mm(imageId, [9, 4.5], [7, 9.5]),
    },
    ellipse: { corners: [[4, 6], [12, 10]], area: (Math.PI * 4 * spacing(imageId).x * 2 * spacing(imageId).y) },
    circle: { centre: [8, 8], end: [11, 8], radius: 3 * spacing(imageId).x,
      area: Math.PI * (3 * spacing(imageId).x) ** 2 },
    rectangle: { corners: [[3, 4], [10, 12]], area: 7 * spacing(imageId).x * 8 * spacing(imageId).y,
      perimeter: 2 * (7 * spacing(imageId).x + 8 * spacing(imageId).y) },
    freehand: { points: freehand, area: polygonArea(imageId, freehand), perimeter: perimeter(imageId, freehand) },
    arrow: { points: [[5, 5], [9, 8]], text: 'Arrow note' },
  };
}

function legacyState(imageId) {
  const s = shapes(imageId);
  const xy = (p) => ({ x: p[0], y: p[1] });
  return {
    Length: { data: [{ handles: { start: xy(s.length.points[0]), end: xy(s.length.points[1]) }, length: s.length.value }] },
    CobbAngle: { data: [{ handles: { start: xy(s.cobb.points[0]), end: xy(s.cobb.points[1]), start2: xy(s.cobb.points[2]),
      end2: xy(s.cobb.points[3]) }, rAngle: s.cobb.value }] },
    Bidirectional: { data: [{ handles: { start: xy(s.bidirectional.long[0]), end: xy(s.bidirectional.long[1]),
      perpendicularStart: xy(s.bidirectional.short[0]), perpendicularEnd: xy(s.bidirectional.short[1]) },
      longestDiameter: s.bidirectional.length, shortestDiameter: s.bidirectional.width }] },
    EllipticalRoi: { data: [{ handles: { start: xy(s.ellipse.corners[0]), end: xy(s.ellipse.corners[1]) },
      cachedStats: { area: s.ellipse.area } }] },
    CircleRoi: { data: [{ handles: { start: xy(s.circle.centre), end: xy(s.circle.end) },
      cachedStats: { area: s.circle.area, radius: s.circle.radius } }] },
    RectangleRoi: { data: [{ handles: { start: xy(s.rectangle.corners[0]), end: xy(s.rectangle.corners[1]) },
      cachedStats: { area: s.rectangle.area, perimeter: s.rectangle.perimeter } }] },
    FreehandRoi: { data: [{ handles: { points: s.freehand.points.map(xy) },
      cachedStats: { area: s.freehand.area, perimeter: s.freehand.perimeter } }] },
    ArrowAnnotate: { data: [{ handles: { start: xy(s.arrow.points[0]), end: xy(s.arrow.points[1]) }, label: s.arrow.text }] },
  };
}

function cs3dState(imageId) {
  const s = shapes(imageId);
  const w = (p) => toWorld(imageId, p);
  const plane = planeOf(images.get(imageId));
  const tool = (points, stats, extra = {}) => ({
    metadata: { referencedImageId: imageId, FrameOfReferenceUID: plane.frameOfReferenceUID },
    data: { handles: { points: points.map(w), textBox: { hasMoved: false } }, cachedStats: { [`imageId:${imageId}`]: stats },
      ...extra },
  });
  const [e0, e1] = s.ellipse.corners;
  const ec = [(e0[0] + e1[0]) / 2, (e0[1] + e1[1]) / 2];
  const [r0, r1] = s.rectangle.corners;
  return {
    Length: { data: [tool(s.length.points, { length: s.length.value, unit: 'mm' })] },
    Angle: { data: [tool(s.angle.points, { angle: s.angle.value })] },
    CobbAngle: { data: [tool(s.cobb.points, { angle: s.cobb.value })] },
    Bidirectional: { data: [tool([...s.bidirectional.long, ...s.bidirectional.short],
      { length: s.bidirectional.length, width: s.bidirectional.width, unit: 'mm' })] },
    // Top, bottom, left, right.
    EllipticalROI: { data: [tool([[ec[0], e0[1]], [ec[0], e1[1]], [e0[0], ec[1]], [e1[0], ec[1]]],
      { area: s.ellipse.area, areaUnit: 'mm²' })] },
    CircleROI: { data: [tool([s.circle.centre, s.circle.end], { area: s.circle.area, radius: s.circle.radius,
      areaUnit: 'mm²', radiusUnit: 'mm' })] },
    // Top left, top right, bottom left, bottom right.
    RectangleROI: { data: [tool([r0, [r1[0], r0[1]], [r0[0], r1[1]], r1], { area: s.rectangle.area,
      perimeter: s.rectangle.perimeter, areaUnit: 'mm²' })] },
    PlanarFreehandROI: { data: [(() => {
      const t = tool([], { area: s.freehand.area, perimeter: s.freehand.perimeter, areaUnit: 'mm²' });
      t.data.contour = { polyline: s.freehand.points.map(w), closed: true };
      return t;
    })()] },
    ArrowAnnotate: { data: [tool(s.arrow.points, {}, { text: s.arrow.text, label: s.arrow.text })] },
  };
}

function expected(imageId) {
  const s = shapes(imageId);
  return {
    Length: { length: s.length.value },
    Angle: { angle: s.angle.value },
    CobbAngle: { angle: s.cobb.value },
    Bidirectional: { length: s.bidirectional.length, width: s.bidirectional.width },
    EllipticalROI: { area: s.ellipse.area },
    CircleROI: { area: s.circle.area },
    RectangleROI: { area: s.rectangle.area },
    PlanarFreehandROI: { area: s.freehand.area },
    ArrowAnnotate: { text: s.arrow.text },
  };
}

function writeReport(report, path) {
  writeFileSync(path, Buffer.from(dcmjs.data.datasetToBuffer(report.dataset)));
  return report.dataset.SOPInstanceUID;
}

// ---- reading: the tools each adapter makes of a report ----

const num = (v) => (v === undefined || v === null || v === '' ? null : Number(v));

function readLegacy(dataset) {
  const out = {};
  let data = {};
  try {
    data = legacy.MeasurementReport.generateToolState(dataset);
  } catch (e) {
    return { error: String(e) };
  }
  for (const [tool, list] of Object.entries(data)) {
    if (!list.length)
      continue;
    out[tool] = list.map((m) => {
      const h = m.handles || {};
      const pts = Array.isArray(h.points) ? h.points : ['start', 'middle', 'end', 'start2', 'end2', 'perpendicularStart',
        'perpendicularEnd'].map((k) => h[k]).filter((p) => p && p.x !== undefined);
      return {
        length: num(m.length), angle: num(m.rAngle), longAxis: num(m.longestDiameter), shortAxis: num(m.shortestDiameter),
        area: num(m.cachedStats?.area), text: m.text ?? m.description ?? null,
        points: pts.map((p) => [p.x, p.y]),
      };
    });
  }
  return out;
}

function readCs3d(dataset) {
  const uidToImageId = {};
  for (const [imageId, ds] of images)
    uidToImageId[`${ds.SOPInstanceUID}:1`] = imageId;
  const out = {};
  let data = {};
  try {
    data = cs3d.MeasurementReport.generateToolState(dataset, uidToImageId, metadata);
  } catch (e) {
    return { error: String(e) };
  }
  for (const [tool, list] of Object.entries(data)) {
    out[tool] = list.map((m) => {
      const a = m.annotation;
      const imageId = a.metadata.referencedImageId;
      const stats = a.data.cachedStats?.[`imageId:${imageId}`] ?? {};
      const world = a.data.contour?.polyline ?? a.data.handles?.points ?? [];
      return {
        trackingUid: m.TrackingUniqueIdentifier ?? null,
        length: num(stats.length), angle: num(stats.angle), width: num(stats.width), area: num(stats.area),
        text: a.data.text ?? a.data.label ?? null,
        image: images.get(imageId)?.SOPInstanceUID ?? null,
        points: imageId ? world.map((p) => toImage(imageId, p)) : [],
      };
    });
  }
  return out;
}

function readReport(path) {
  const bytes = readFileSync(path);
  const dict = dcmjs.data.DicomMessage.readFile(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
  return dcmjs.data.DicomMetaDictionary.naturalizeDataset(dict.dict);
}

if (command === 'write') {
  const [outdir, ...paths] = rest;
  loadImages(paths);
  const imageId = 'qw:0';
  const legacyReport = legacy.MeasurementReport.generateReport({ [imageId]: legacyState(imageId) }, metadata, {});
  const cs3dReport = cs3d.MeasurementReport.generateReport({ [imageId]: cs3dState(imageId) }, metadata, {});
  const uids = {
    cornerstone: writeReport(legacyReport, join(outdir, 'cornerstone.dcm')),
    cornerstone3d: writeReport(cs3dReport, join(outdir, 'cornerstone3d.dcm')),
  };
  process.stdout.write(JSON.stringify({ reports: uids, image: images.get(imageId).SOPInstanceUID, expected: expected(imageId) }));
} else if (command === 'read') {
  const [path, ...paths] = rest;
  loadImages(paths);
  const dataset = readReport(path);
  process.stdout.write(JSON.stringify({ cornerstone: readLegacy(dataset), cornerstone3d: readCs3d(dataset) }));
} else {
  process.stderr.write('usage: ohif_reports.mjs PEERS write OUTDIR IMAGE... | read PATH IMAGE...\n');
  process.exit(2);
}
