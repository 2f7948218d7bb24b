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
  if (mode == D3DTADDRESS_CLAMP) return std::clamp(i, 0, size - 1);
  i %= size;
  return i < 0 ? i + size : i;
}

// The texel colour at (u, v) as four floats 0..1 (B, G, R, A order of the bytes).
void Sample(const PipelineState& s, double u, double v, bool magnified, float out[4]) {
  const Image32& t = s.texture;
  const DWORD filter = magnified ? s.magFilter : s.minFilter;
  const double tx = u * t.width - 0.5;
  const double ty = v * t.height - 0.5;
  auto texel = [&](int x, int y) {
    return t.pixels[static_cast<size_t>(Wrap(y, t.height, s.addressV)) * t.pitch + Wrap(x, t.width, s.addressU)];
  };
  if (filter != D3DTEXF_LINEAR) {
    const std::uint32_t p = texel(static_cast<int>(std::floor(tx + 0.5)), static_cast<int>(std::floor(ty + 0.5)));
    for (int c = 0; c < 4; ++c) out[c] = ((p >> (8 * c)) & 0xFF) / 255.0f;
    return;
  }
  const double fx0 = std::floor(tx), fy0 = std::floor(ty);
  const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
  const float fx = static_cast<float>(tx - fx0), fy = static_cast<float>(ty - fy0);
  const std::uint32_t p00 = texel(x0, y0), p10 = texel(x0 + 1, y0), p01 = texel(x0, y0 + 1), p11 = texel(x0 + 1, y0 + 1);
  const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
  for (int c = 0; c < 4; ++c) {
    const int shift = 8 * c;
    out[c] = (((p00 >> shift) & 0xFF) * w00 + ((p10 >> shift) & 0xFF) * w10 + ((p01 >> shift) & 0xFF) * w01 +
              ((p11 >> shift) & 0xFF) * w11) /
             255.0f;
  }
}

float Argument(DWORD arg, const float texel[4], const float diffuse[4], int channel) {
  if ((arg & 0xF) == D3DTA_TEXTURE) return texel[channel];
  return diffuse[channel];  // the diffuse colour is the current one at the first stage
}

float Combine(DWORD op, DWORD arg1, DWORD arg2, const float texel[4], const float diffuse[4], int channel) {
  switch (op) {
    case D3DTOP_SELECTARG1: return Argument(arg1, texel, diffuse, channel);
    case D3DTOP_SELECTARG2: return Argument(arg2, texel, diffuse, channel);
    case D3DTOP_MODULATE: return Argument(arg1, texel, diffuse, channel) * Argument(arg2, texel, diffuse, channel);
    default: return diffuse[channel];
  }
}

float Factor(DWORD blend, float sourceAlpha) {
  switch (blend) {
    case D3DBLEND_ZERO: return 0.0f;
    case D3DBLEND_SRCALPHA: return sourceAlpha;
    case D3DBLEND_INVSRCALPHA: return 1.0f - sourceAlpha;
    default: return 1.0f;
  }
}

std::uint32_t ToByte(float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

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
  auto ceilPixel = [](std::int64_t v) { return static_cast<int>((v + 255) >> 8); };
  auto floorPixel = [](std::int64_t v) { return static_cast<int>(v >> 8); };
  const int x0 = std::max(left, ceilPixel(std::min({sa.x, sb.x, sc.x})));
  const int x1 = std::min(right - 1, floorPixel(std::max({sa.x, sb.x, sc.x})));
  const int y0 = std::max(top, ceilPixel(std::min({sa.y, sb.y, sc.y})));
  const int y1 = std::min(bottom - 1, floorPixel(std::max({sa.y, sb.y, sc.y})));
  if (x0 > x1 || y0 > y1) return;

  const bool ownBC = OwnsEdge(sb, sc), ownCA = OwnsEdge(sc, sa), ownAB = OwnsEdge(sa, sb);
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
  const double inverseArea = 1.0 / static_cast<double>(area);
  const std::int64_t step0 = -(sc.y - sb.y) * 256, step1 = -(sa.y - sc.y) * 256, step2 = -(sb.y - sa.y) * 256;
  for (int y = y0; y <= y1; ++y) {
    const std::int64_t py = static_cast<std::int64_t>(y) * 256, px = static_cast<std::int64_t>(x0) * 256;
    std::int64_t w0 = Edge(sb, sc, px, py), w1 = Edge(sc, sa, px, py), w2 = Edge(sa, sb, px, py);
    std::uint32_t* row = image.pixels + static_cast<size_t>(y) * image.pitch;
    std::uint16_t* depthRow = target.depth ? target.depth + static_cast<size_t>(y) * image.width : nullptr;
    for (int x = x0; x <= x1; ++x, w0 += step0, w1 += step1, w2 += step2) {
      if (w0 < 0 || w1 < 0 || w2 < 0) continue;
      if ((w0 == 0 && !ownBC) || (w1 == 0 && !ownCA) || (w2 == 0 && !ownAB)) continue;
      const double l0 = static_cast<double>(w0) * inverseArea, l1 = static_cast<double>(w1) * inverseArea;
      const double l2 = 1.0 - l0 - l1;
      const double z = l0 * a.z + l1 * b.z + l2 * c.z;
      const auto depth = static_cast<std::uint16_t>(std::clamp(z, 0.0, 1.0) * 65535.0 + 0.5);
      if (depthRow && s.zEnable && !DepthPasses(s.zFunc, depth, depthRow[x])) continue;
      const double invW = l0 * a.invW + l1 * b.invW + l2 * c.invW;
      const double wPixel = 1.0 / invW;
      const float diffuse[4] = {static_cast<float>((l0 * a.b + l1 * b.b + l2 * c.b) * wPixel),
                                static_cast<float>((l0 * a.g + l1 * b.g + l2 * c.g) * wPixel),
                                static_cast<float>((l0 * a.r + l1 * b.r + l2 * c.r) * wPixel),
                                static_cast<float>((l0 * a.a + l1 * b.a + l2 * c.a) * wPixel)};
      float texel[4] = {1, 1, 1, 1};
      if (textured)
        Sample(s, (l0 * a.u + l1 * b.u + l2 * c.u) * wPixel, (l0 * a.v + l1 * b.v + l2 * c.v) * wPixel, magnified,
               texel);
      float colour[4];
      for (int ch = 0; ch < 3; ++ch)
        colour[ch] = textured ? Combine(s.colourOp, s.colourArg1, s.colourArg2, texel, diffuse, ch) : diffuse[ch];
      colour[3] = textured ? Combine(s.alphaOp, s.alphaArg1, s.alphaArg2, texel, diffuse, 3) : diffuse[3];
      std::uint32_t& pixel = row[x];
      if (s.blend) {
        const float sourceFactor = Factor(s.sourceBlend, colour[3]);
        const float destinationFactor = Factor(s.destinationBlend, colour[3]);
        for (int ch = 0; ch < 4; ++ch) {
          const float existing = ((pixel >> (8 * ch)) & 0xFF) / 255.0f;
          colour[ch] = colour[ch] * sourceFactor + existing * destinationFactor;
        }
      }
      pixel = ToByte(colour[0]) | ToByte(colour[1]) << 8 | ToByte(colour[2]) << 16 | ToByte(colour[3]) << 24;
      if (depthRow && s.zWrite && s.zEnable) depthRow[x] = depth;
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
