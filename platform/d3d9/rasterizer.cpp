#include "platform/d3d9/rasterizer.h"

#include <algorithm>
#include <cmath>

namespace sim::d3d9 {
namespace {

// A vertex after vertex processing: clip-space position, diffuse colour and texture coordinates.
struct ClipVertex {
  double x, y, z, w;
  float r, g, b, a;
  float u, v;
};

// A vertex on the screen: attributes divided by w, so that they interpolate linearly in screen space.
struct ScreenVertex {
  double x, y;
  double z;
  double invW;
  double r, g, b, a, u, v;  // times invW
};

void Transform(const float in[4], const D3DMATRIX& m, double out[4]) {
  for (int c = 0; c < 4; ++c)
    out[c] = static_cast<double>(in[0]) * m.m[0][c] + static_cast<double>(in[1]) * m.m[1][c] +
             static_cast<double>(in[2]) * m.m[2][c] + static_cast<double>(in[3]) * m.m[3][c];
}

D3DXMATRIX Product(const D3DXMATRIX& a, const D3DXMATRIX& b) {
  D3DXMATRIX out;
  D3DXMatrixMultiply(&out, &a, &b);
  return out;
}

// The upper 3 x 3 of m, inverted and transposed: what normals are multiplied by (as row vectors).
void NormalMatrix(const D3DMATRIX& m, double out[3][3]) {
  const double a = m._11, b = m._12, c = m._13;
  const double d = m._21, e = m._22, f = m._23;
  const double g = m._31, h = m._32, i = m._33;
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  if (std::fabs(det) < 1e-30) {
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) out[r][k] = m.m[r][k];
    return;
  }
  const double inverse[3][3] = {
      {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
      {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
      {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det},
  };
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) out[r][k] = inverse[k][r];
}

float Saturate(double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); }

std::vector<ClipVertex> ProcessVertices(const PipelineState& state, const std::vector<FvfVertex>& vertices) {
  const D3DXMATRIX worldView = Product(state.world, state.view);
  const D3DXMATRIX all = Product(worldView, state.projection);
  double normalMatrix[3][3];
  NormalMatrix(worldView, normalMatrix);

  // The light's direction in camera space, pointing towards the light.
  double toLight[3] = {0, 0, 0};
  const bool lit = state.lighting;
  if (lit && state.lightEnabled && state.light.Type == D3DLIGHT_DIRECTIONAL) {
    const float direction[4] = {state.light.Direction.x, state.light.Direction.y, state.light.Direction.z, 0.0f};
    double view[4];
    Transform(direction, state.view, view);
    const double length = std::sqrt(view[0] * view[0] + view[1] * view[1] + view[2] * view[2]);
    if (length > 0)
      for (int k = 0; k < 3; ++k) toLight[k] = -view[k] / length;
  }
  const D3DMATERIAL9& mat = state.material;
  const double ambientR = ((state.ambient >> 16) & 0xFF) / 255.0;
  const double ambientG = ((state.ambient >> 8) & 0xFF) / 255.0;
  const double ambientB = (state.ambient & 0xFF) / 255.0;

  std::vector<ClipVertex> out(vertices.size());
  for (size_t n = 0; n < vertices.size(); ++n) {
    const FvfVertex& in = vertices[n];
    const float position[4] = {in.x, in.y, in.z, 1.0f};
    double clip[4];
    Transform(position, all, clip);
    ClipVertex& v = out[n];
    v.x = clip[0];
    v.y = clip[1];
    v.z = clip[2];
    v.w = clip[3];
    v.u = in.u;
    v.v = in.v;
    if (!lit) {
      v.r = v.g = v.b = v.a = 1.0f;
      continue;
    }
    double normal[3];
    for (int k = 0; k < 3; ++k)
      normal[k] = in.nx * normalMatrix[0][k] + in.ny * normalMatrix[1][k] + in.nz * normalMatrix[2][k];
    if (state.normalizeNormals) {
      const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
      if (length > 0)
        for (double& c : normal) c /= length;
    }
    const double lambert = std::max(0.0, normal[0] * toLight[0] + normal[1] * toLight[1] + normal[2] * toLight[2]);
    const D3DLIGHT9& light = state.light;
    const bool on = state.lightEnabled;
    v.r = Saturate(mat.Emissive.r + ambientR * mat.Ambient.r +
                   (on ? light.Ambient.r * mat.Ambient.r + lambert * light.Diffuse.r * mat.Diffuse.r : 0.0));
    v.g = Saturate(mat.Emissive.g + ambientG * mat.Ambient.g +
                   (on ? light.Ambient.g * mat.Ambient.g + lambert * light.Diffuse.g * mat.Diffuse.g : 0.0));
    v.b = Saturate(mat.Emissive.b + ambientB * mat.Ambient.b +
                   (on ? light.Ambient.b * mat.Ambient.b + lambert * light.Diffuse.b * mat.Diffuse.b : 0.0));
    v.a = Saturate(mat.Diffuse.a);
  }
  return out;
}

ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, double t) {
  auto mix = [t](double p, double q) { return p + (q - p) * t; };
  auto mixf = [t](float p, float q) { return static_cast<float>(p + (q - p) * t); };
  return ClipVertex{mix(a.x, b.x), mix(a.y, b.y), mix(a.z, b.z), mix(a.w, b.w), mixf(a.r, b.r), mixf(a.g, b.g),
                    mixf(a.b, b.b),  mixf(a.a, b.a), mixf(a.u, b.u), mixf(a.v, b.v)};
}

// Keeps the part of the polygon where distance(v) >= 0.
template <typename Distance>
std::vector<ClipVertex> ClipAgainst(const std::vector<ClipVertex>& polygon, Distance distance) {
  std::vector<ClipVertex> out;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const ClipVertex& a = polygon[i];
    const ClipVertex& b = polygon[(i + 1) % polygon.size()];
    const double da = distance(a), db = distance(b);
    if (da >= 0) out.push_back(a);
    if ((da >= 0) != (db >= 0)) out.push_back(Lerp(a, b, da / (da - db)));
  }
  return out;
}

struct Target {
  const PipelineState& state;
  const Image32& image;
  std::uint16_t* depth;
};

bool DepthPasses(DWORD func, std::uint16_t incoming, std::uint16_t stored) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return incoming < stored;
    case D3DCMP_EQUAL: return incoming == stored;
    case D3DCMP_LESSEQUAL: return incoming <= stored;
    case D3DCMP_GREATER: return incoming > stored;
    case D3DCMP_NOTEQUAL: return incoming != stored;
    case D3DCMP_GREATEREQUAL: return incoming >= stored;
    default: return true;
  }
}

int Wrap(int i, int size, DWORD mode) {
  if (i >= 0 && i < size) return i;
  if (mode == D3DTADDRESS_CLAMP) return i < 0 ? 0 : size - 1;
  i %= size;
  return i < 0 ? i + size : i;
}

// A texel coordinate in 16.16 fixed point, rounded; the offset keeps the conversion's operand positive, so
// that the shifts below round towards minus infinity.
constexpr double kTexelOffset = 1 << 20;
std::int64_t Fixed(double v) {
  return static_cast<std::int64_t>((v + kTexelOffset) * 65536.0 + 0.5) - (static_cast<std::int64_t>(kTexelOffset) << 16);
}

// The texel at texel coordinates (tx, ty) in 16.16 fixed point, filtered; weights in 1/256 steps, so a
// sample on a texel centre is that texel.
std::uint32_t SampleFixed(const PipelineState& s, std::int64_t tx, std::int64_t ty, bool magnified) {
  const Image32& t = s.texture;
  const DWORD filter = magnified ? s.magFilter : s.minFilter;
  auto texel = [&](int x, int y) {
    return t.pixels[static_cast<size_t>(Wrap(y, t.height, s.addressV)) * t.pitch + Wrap(x, t.width, s.addressU)];
  };
  if (filter != D3DTEXF_LINEAR)
    return texel(static_cast<int>((tx + 0x8000) >> 16), static_cast<int>((ty + 0x8000) >> 16));
  const int x0 = static_cast<int>(tx >> 16), y0 = static_cast<int>(ty >> 16);
  const auto fx = static_cast<std::uint32_t>(((tx & 0xFFFF) + 0x80) >> 8);
  const auto fy = static_cast<std::uint32_t>(((ty & 0xFFFF) + 0x80) >> 8);
  if ((fx == 0 || fx == 256) && (fy == 0 || fy == 256)) return texel(x0 + static_cast<int>(fx >> 8), y0 + static_cast<int>(fy >> 8));
  std::uint32_t p00, p10, p01, p11;
  if (x0 >= 0 && y0 >= 0 && x0 + 1 < t.width && y0 + 1 < t.height) {
    const std::uint32_t* top = t.pixels + static_cast<size_t>(y0) * t.pitch + x0;
    p00 = top[0];
    p10 = top[1];
    p01 = top[t.pitch];
    p11 = top[t.pitch + 1];
  } else {
    p00 = texel(x0, y0);
    p10 = texel(x0 + 1, y0);
    p01 = texel(x0, y0 + 1);
    p11 = texel(x0 + 1, y0 + 1);
  }
  // Weights in 1/256, two channels side by side in each word (their sums stay below 2^16 per channel).
  // Truncated, with the first taking the rest, so that they add up to exactly 256.
  const std::uint32_t w10 = (fx * (256 - fy)) >> 8, w01 = ((256 - fx) * fy) >> 8, w11 = (fx * fy) >> 8;
  const std::uint32_t w00 = 256 - w10 - w01 - w11;
  const std::uint32_t redBlue = (p00 & 0x00FF00FF) * w00 + (p10 & 0x00FF00FF) * w10 + (p01 & 0x00FF00FF) * w01 +
                                (p11 & 0x00FF00FF) * w11;
  const std::uint32_t alphaGreen = ((p00 >> 8) & 0x00FF00FF) * w00 + ((p10 >> 8) & 0x00FF00FF) * w10 +
                                   ((p01 >> 8) & 0x00FF00FF) * w01 + ((p11 >> 8) & 0x00FF00FF) * w11;
  return ((redBlue + 0x00800080) >> 8 & 0x00FF00FF) | ((alphaGreen + 0x00800080) & 0xFF00FF00);
}

std::uint32_t Sample(const PipelineState& s, double u, double v, bool magnified) {
  return SampleFixed(s, Fixed(u * s.texture.width - 0.5), Fixed(v * s.texture.height - 0.5), magnified);
}

// What a texture stage makes of the texel and the diffuse colour, chosen once per draw.
enum class StageResult { Texture, Diffuse, Modulate };

StageResult Stage(DWORD op, DWORD arg1, DWORD arg2) {
  auto from = [](DWORD arg) { return (arg & 0xF) == D3DTA_TEXTURE ? StageResult::Texture : StageResult::Diffuse; };
  switch (op) {
    case D3DTOP_SELECTARG1: return from(arg1);
    case D3DTOP_SELECTARG2: return from(arg2);
    case D3DTOP_MODULATE:
      if (from(arg1) != from(arg2)) return StageResult::Modulate;
      return from(arg1);  // the same input twice: squared, which pages never ask for
    default: return StageResult::Diffuse;
  }
}

// t (0..255) by d (0..65536).
std::uint32_t Scale(std::uint32_t t, std::uint32_t d) { return (t * d + 0x8000) >> 16; }

std::uint32_t Factor(DWORD blend, std::uint32_t sourceAlpha) {
  switch (blend) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_SRCALPHA: return sourceAlpha;
    case D3DBLEND_INVSRCALPHA: return 255 - sourceAlpha;
    default: return 255;
  }
}

std::uint32_t Unit16(double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 1.0) * 65536.0 + 0.5); }

// Integer floor and ceiling of p / q for q > 0.
std::int64_t FloorDiv(std::int64_t p, std::int64_t q) { return p >= 0 ? p / q : -((-p + q - 1) / q); }
std::int64_t CeilDiv(std::int64_t p, std::int64_t q) { return -FloorDiv(-p, q); }

// Narrows [first, last] (steps from the row's first pixel) to where w + step * k >= threshold.
void Constrain(std::int64_t w, std::int64_t step, std::int64_t threshold, std::int64_t& first, std::int64_t& last) {
  if (step == 0) {
    if (w < threshold) last = first - 1;
  } else if (step > 0) {
    first = std::max(first, CeilDiv(threshold - w, step));
  } else {
    last = std::min(last, FloorDiv(w - threshold, -step));
  }
}

// An attribute as a linear function of the pixel: value = base + dx * x + dy * y.
struct Plane {
  double base, dx, dy;
  double At(double x, double y) const { return base + dx * x + dy * y; }
};

// Screen positions are snapped to 1/256 pixel, so that edge functions are exact integers and a pixel on
// an edge shared by two triangles belongs to exactly one of them.
constexpr double kSubpixels = 256.0;
constexpr double kGuardBand = 1 << 19;  // pixels; keeps the products inside 64 bits

std::int64_t Snap(double v) {
  return static_cast<std::int64_t>(std::llround(std::clamp(v, -kGuardBand, kGuardBand) * kSubpixels));
}

struct Snapped {
  std::int64_t x, y;
};

// Positive for a triangle that turns clockwise on the screen (y down).
std::int64_t Edge(const Snapped& a, const Snapped& b, std::int64_t px, std::int64_t py) {
  return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// Pixels whose centre lies on an edge belong to the triangle when the edge is a top or a left one.
bool OwnsEdge(const Snapped& a, const Snapped& b) {
  const std::int64_t dy = b.y - a.y;
  const std::int64_t dx = b.x - a.x;
  return (dy == 0 && dx > 0) || dy < 0;
}

// Whether a row of `count` pixels starting at texture coordinate (u, v) samples one whole texel per pixel,
// left to right inside the texture: then filtering changes nothing and the texels can be copied.
bool CopiesTexelRow(const PipelineState& s, const Plane& uPlane, const Plane& vPlane, double u, double v, double w,
                    int count) {
  const Image32& t = s.texture;
  const double tx = u * t.width - 0.5, ty = v * t.height - 0.5;
  const double stepX = uPlane.dx * w * t.width, stepY = vPlane.dx * w * t.height;
  constexpr double kTolerance = 1.0 / 1024;
  if (std::fabs(stepX - 1.0) * count > kTolerance || std::fabs(stepY) * count > kTolerance) return false;
  if (std::fabs(tx - std::round(tx)) > kTolerance || std::fabs(ty - std::round(ty)) > kTolerance) return false;
  const long x0 = std::lround(tx), y0 = std::lround(ty);
  return x0 >= 0 && y0 >= 0 && y0 < t.height && x0 + count <= t.width;
}

void RasteriseTriangle(const Target& target, ScreenVertex a, ScreenVertex b, ScreenVertex c) {
  const PipelineState& s = target.state;
  Snapped sa{Snap(a.x), Snap(a.y)}, sb{Snap(b.x), Snap(b.y)}, sc{Snap(c.x), Snap(c.y)};
  std::int64_t area = Edge(sa, sb, sc.x, sc.y);
  if (area == 0) return;
  if ((s.cull == D3DCULL_CCW && area < 0) || (s.cull == D3DCULL_CW && area > 0)) return;
  if (area < 0) {
    std::swap(b, c);
    std::swap(sb, sc);
    area = -area;
  }
  const Image32& image = target.image;
  const D3DVIEWPORT9& vp = s.viewport;
  const int left = std::max<int>(static_cast<int>(vp.X), 0);
  const int top = std::max<int>(static_cast<int>(vp.Y), 0);
  const int right = std::min<int>(static_cast<int>(vp.X + vp.Width), image.width);
  const int bottom = std::min<int>(static_cast<int>(vp.Y + vp.Height), image.height);
  // Pixel centres lie at integer coordinates.
  auto ceilPixel = [](std::int64_t v) { return static_cast<int>(CeilDiv(v, 256)); };
  auto floorPixel = [](std::int64_t v) { return static_cast<int>(FloorDiv(v, 256)); };
  const int x0 = std::max(left, ceilPixel(std::min({sa.x, sb.x, sc.x})));
  const int x1 = std::min(right - 1, floorPixel(std::max({sa.x, sb.x, sc.x})));
  const int y0 = std::max(top, ceilPixel(std::min({sa.y, sb.y, sc.y})));
  const int y1 = std::min(bottom - 1, floorPixel(std::max({sa.y, sb.y, sc.y})));
  if (x0 > x1 || y0 > y1) return;

  const std::int64_t own0 = OwnsEdge(sb, sc) ? 0 : 1, own1 = OwnsEdge(sc, sa) ? 0 : 1, own2 = OwnsEdge(sa, sb) ? 0 : 1;
  const bool textured = s.texture.pixels != nullptr;
  // Magnified when one texel covers at least one pixel: compare the triangle's texel and pixel areas.
  bool magnified = true;
  if (textured) {
    const double ua = a.u / a.invW, va = a.v / a.invW, ub = b.u / b.invW, vb = b.v / b.invW, uc = c.u / c.invW,
                 vc = c.v / c.invW;
    const double texelArea =
        std::fabs((ub - ua) * (vc - va) - (vb - va) * (uc - ua)) * s.texture.width * s.texture.height;
    magnified = texelArea <= static_cast<double>(area) / (kSubpixels * kSubpixels) * 1.0001;
  }

  // Barycentric weights are edge values over the area; each attribute becomes a plane over the pixels.
  const double inverseArea = 1.0 / static_cast<double>(area);
  auto plane = [&](double va, double vb, double vc) {
    // w0 = Edge(b, c), w1 = Edge(c, a), w2 = Edge(a, b), as functions of the pixel (x, y) in 1/256 units.
    auto coefficients = [](const Snapped& p, const Snapped& q, double& cx, double& cy, double& c0) {
      cx = -static_cast<double>(q.y - p.y) * 256.0;
      cy = static_cast<double>(q.x - p.x) * 256.0;
      c0 = -static_cast<double>(q.x - p.x) * static_cast<double>(p.y) + static_cast<double>(q.y - p.y) * static_cast<double>(p.x);
    };
    double ax, ay, a0, bx, by, b0, cx, cy, c0;
    coefficients(sb, sc, ax, ay, a0);
    coefficients(sc, sa, bx, by, b0);
    coefficients(sa, sb, cx, cy, c0);
    return Plane{(a0 * va + b0 * vb + c0 * vc) * inverseArea, (ax * va + bx * vb + cx * vc) * inverseArea,
                 (ay * va + by * vb + cy * vc) * inverseArea};
  };
  const Plane zPlane = plane(a.z, b.z, c.z);
  const Plane wPlane = plane(a.invW, b.invW, c.invW);
  const Plane uPlane = plane(a.u, b.u, c.u);
  const Plane vPlane = plane(a.v, b.v, c.v);
  // The lit colour; a flat-lit triangle (all corners alike) needs no interpolation.
  const bool flatColour = a.r / a.invW == b.r / b.invW && a.r / a.invW == c.r / c.invW && a.g / a.invW == b.g / b.invW &&
                          a.g / a.invW == c.g / c.invW && a.b / a.invW == b.b / b.invW && a.b / a.invW == c.b / c.invW &&
                          a.a / a.invW == b.a / b.invW && a.a / a.invW == c.a / c.invW;
  const Plane colourPlanes[4] = {plane(a.b, b.b, c.b), plane(a.g, b.g, c.g), plane(a.r, b.r, c.r), plane(a.a, b.a, c.a)};
  std::uint32_t flat[4] = {Unit16(a.b / a.invW), Unit16(a.g / a.invW), Unit16(a.r / a.invW), Unit16(a.a / a.invW)};

  const StageResult colourStage = textured ? Stage(s.colourOp, s.colourArg1, s.colourArg2) : StageResult::Diffuse;
  const StageResult alphaStage = textured ? Stage(s.alphaOp, s.alphaArg1, s.alphaArg2) : StageResult::Diffuse;
  const bool depthTest = target.depth && s.zEnable;
  const bool depthWrite = depthTest && s.zWrite;
  // Under an orthographic projection w is the same everywhere: no division per pixel.
  const bool affine = wPlane.dx == 0 && wPlane.dy == 0;
  const bool modulateBoth = colourStage == StageResult::Modulate && alphaStage == StageResult::Modulate;
  // A white or grey light on a texture: one factor for the colour, the texel's own alpha.
  const bool greyLight = textured && flatColour && modulateBoth && flat[0] == flat[1] && flat[1] == flat[2] &&
                         flat[3] == 65536;
  const bool sourceAlphaBlend = s.sourceBlend == D3DBLEND_SRCALPHA && s.destinationBlend == D3DBLEND_INVSRCALPHA;
  // Texture times a white, opaque diffuse colour is the texel itself.
  const bool copyTexel = textured && flatColour &&
                         ((modulateBoth && flat[0] == 65536 && flat[1] == 65536 && flat[2] == 65536 && flat[3] == 65536) ||
                          (colourStage == StageResult::Texture && alphaStage == StageResult::Texture));

  const std::int64_t step0 = -(sc.y - sb.y) * 256, step1 = -(sa.y - sc.y) * 256, step2 = -(sb.y - sa.y) * 256;
  for (int y = y0; y <= y1; ++y) {
    const std::int64_t py = static_cast<std::int64_t>(y) * 256, px = static_cast<std::int64_t>(x0) * 256;
    const std::int64_t w0 = Edge(sb, sc, px, py), w1 = Edge(sc, sa, px, py), w2 = Edge(sa, sb, px, py);
    std::int64_t first = 0, last = x1 - x0;
    Constrain(w0, step0, own0, first, last);
    Constrain(w1, step1, own1, first, last);
    Constrain(w2, step2, own2, first, last);
    if (first > last) continue;
    std::uint32_t* row = image.pixels + static_cast<size_t>(y) * image.pitch;
    std::uint16_t* depthRow = target.depth ? target.depth + static_cast<size_t>(y) * image.width : nullptr;
    const int from = x0 + static_cast<int>(first), to = x0 + static_cast<int>(last);
    double z = zPlane.At(from, y), invW = wPlane.At(from, y), uw = uPlane.At(from, y), vw = vPlane.At(from, y);
    double colour[4];
    for (int ch = 0; ch < 4; ++ch) colour[ch] = colourPlanes[ch].At(from, y);
    const double rowW = 1.0 / invW;
    // Where w does not change along the row (a page turned about the x axis), neither does the division.
    const bool rowAffine = affine || std::fabs(wPlane.dx) * (to - from + 1) <= 1e-9 * std::fabs(invW);
    std::int64_t txFixed = 0, tyFixed = 0, txStep = 0, tyStep = 0;
    if (rowAffine && textured) {
      txFixed = Fixed(uw * rowW * s.texture.width - 0.5);
      tyFixed = Fixed(vw * rowW * s.texture.height - 0.5);
      txStep = std::llround(uPlane.dx * rowW * s.texture.width * 65536.0);
      tyStep = std::llround(vPlane.dx * rowW * s.texture.height * 65536.0);
    }
    if (copyTexel && !s.blend && affine && textured && CopiesTexelRow(s, uPlane, vPlane, uw * rowW, vw * rowW, rowW, to - from + 1)) {
      // Texel centres on pixel centres, one texel a pixel: the row is a copy under the depth test.
      const Image32& t = s.texture;
      const int tx = static_cast<int>(std::lround(uw * rowW * t.width - 0.5));
      const int ty = static_cast<int>(std::lround(vw * rowW * t.height - 0.5));
      const std::uint32_t* texels = t.pixels + static_cast<size_t>(ty) * t.pitch + tx - from;
      if (zPlane.dx == 0 && s.zFunc == D3DCMP_LESSEQUAL) {
        // A row at one depth (an orthographic page): the test is one comparison per pixel.
        const auto depth = static_cast<std::uint16_t>(std::clamp(z, 0.0, 1.0) * 65535.0 + 0.5);
        for (int x = from; x <= to; ++x) {
          if (depthTest && depth > depthRow[x]) continue;
          row[x] = texels[x];
          if (depthWrite) depthRow[x] = depth;
        }
        continue;
      }
      for (int x = from; x <= to; ++x, z += zPlane.dx) {
        const auto depth = static_cast<std::uint16_t>(std::clamp(z, 0.0, 1.0) * 65535.0 + 0.5);
        if (depthTest && !DepthPasses(s.zFunc, depth, depthRow[x])) continue;
        row[x] = texels[x];
        if (depthWrite) depthRow[x] = depth;
      }
      continue;
    }
    for (int x = from; x <= to;
         ++x, z += zPlane.dx, invW += wPlane.dx, uw += uPlane.dx, vw += vPlane.dx, txFixed += txStep, tyFixed += tyStep) {
      if (!flatColour && x != from)
        for (int ch = 0; ch < 4; ++ch) colour[ch] += colourPlanes[ch].dx;
      const auto depth = static_cast<std::uint16_t>(std::clamp(z, 0.0, 1.0) * 65535.0 + 0.5);
      if (depthTest && !DepthPasses(s.zFunc, depth, depthRow[x])) continue;
      const double wPixel = rowAffine ? rowW : 1.0 / invW;
      std::uint32_t diffuse[4];
      if (flatColour) {
        for (int ch = 0; ch < 4; ++ch) diffuse[ch] = flat[ch];
      } else {
        for (int ch = 0; ch < 4; ++ch) diffuse[ch] = Unit16(colour[ch] * wPixel);
      }
      const std::uint32_t texel = !textured ? 0xFFFFFFFFu
                                  : rowAffine ? SampleFixed(s, txFixed, tyFixed, magnified)
                                              : Sample(s, uw * wPixel, vw * wPixel, magnified);
      std::uint32_t& pixel = row[x];
      if (copyTexel && !s.blend) {
        pixel = texel;
        if (depthWrite) depthRow[x] = depth;
        continue;
      }
      std::uint32_t out[4];
      if (copyTexel) {
        for (int ch = 0; ch < 4; ++ch) out[ch] = (texel >> (8 * ch)) & 0xFF;
      } else if (greyLight) {
        // One factor for red, green and blue, two channels to a 64-bit word; alpha as it is.
        const std::uint64_t redBlue = (static_cast<std::uint64_t>(texel & 0x00FF0000) << 16) | (texel & 0xFF);
        const std::uint64_t scaled = (redBlue * flat[0] + ((1ull << 47) | (1ull << 15))) >> 16;
        out[0] = static_cast<std::uint32_t>(scaled & 0xFF);
        out[2] = static_cast<std::uint32_t>((scaled >> 32) & 0xFF);
        out[1] = Scale((texel >> 8) & 0xFF, flat[1]);
        out[3] = texel >> 24;
      } else if (modulateBoth) {
        for (int ch = 0; ch < 4; ++ch) out[ch] = Scale((texel >> (8 * ch)) & 0xFF, diffuse[ch]);
      } else {
        for (int ch = 0; ch < 4; ++ch) {
          const StageResult stage = ch == 3 ? alphaStage : colourStage;
          const std::uint32_t t = (texel >> (8 * ch)) & 0xFF;
          switch (stage) {
            case StageResult::Texture: out[ch] = t; break;
            case StageResult::Diffuse: out[ch] = Scale(255, diffuse[ch]); break;
            case StageResult::Modulate: out[ch] = Scale(t, diffuse[ch]); break;
          }
        }
      }
      // An opaque source under source-alpha blending replaces what is there.
      const bool replaces = sourceAlphaBlend && out[3] == 255;
      if (s.blend && !replaces) {
        const std::uint32_t sourceFactor = Factor(s.sourceBlend, out[3]);
        const std::uint32_t destinationFactor = Factor(s.destinationBlend, out[3]);
        for (int ch = 0; ch < 4; ++ch) {
          const std::uint32_t existing = (pixel >> (8 * ch)) & 0xFF;
          out[ch] = std::min<std::uint32_t>(255, (out[ch] * sourceFactor + existing * destinationFactor + 127) / 255);
        }
      }
      pixel = out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24;
      if (depthWrite) depthRow[x] = depth;
    }
  }
}

ScreenVertex ToScreen(const PipelineState& s, const ClipVertex& v) {
  const D3DVIEWPORT9& vp = s.viewport;
  const double invW = 1.0 / v.w;
  ScreenVertex out;
  out.x = vp.X + (1.0 + v.x * invW) * vp.Width * 0.5;
  out.y = vp.Y + (1.0 - v.y * invW) * vp.Height * 0.5;
  out.z = vp.MinZ + v.z * invW * (vp.MaxZ - vp.MinZ);
  out.invW = invW;
  out.r = v.r * invW;
  out.g = v.g * invW;
  out.b = v.b * invW;
  out.a = v.a * invW;
  out.u = v.u * invW;
  out.v = v.v * invW;
  return out;
}

}  // namespace

void DrawTriangles(const PipelineState& state, const std::vector<FvfVertex>& vertices,
                   const std::vector<unsigned>& triangles, const Image32& target, std::uint16_t* depth) {
  const std::vector<ClipVertex> processed = ProcessVertices(state, vertices);
  const Target into{state, target, depth};
  for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
    std::vector<ClipVertex> polygon{processed[triangles[t]], processed[triangles[t + 1]], processed[triangles[t + 2]]};
    // Near (z >= 0) and far (z <= w) planes; x and y are bounded by the viewport at rasterisation.
    polygon = ClipAgainst(polygon, [](const ClipVertex& v) { return v.z; });
    if (polygon.size() >= 3) polygon = ClipAgainst(polygon, [](const ClipVertex& v) { return v.w - v.z; });
    if (polygon.size() < 3) continue;
    std::vector<ScreenVertex> screen;
    for (const ClipVertex& v : polygon) {
      if (v.w <= 1e-9) {
        screen.clear();
        break;
      }
      screen.push_back(ToScreen(state, v));
    }
    for (size_t k = 1; k + 1 < screen.size(); ++k) RasteriseTriangle(into, screen[0], screen[k], screen[k + 1]);
  }
}

}  // namespace sim::d3d9
