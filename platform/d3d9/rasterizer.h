// The 3D device's drawing pipeline: fixed-function vertex processing (transforms and one directional
// light) and a rasteriser of triangles into an A8R8G8B8 target with a 16-bit depth buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/d3d9/d3dx9.h"

namespace sim::d3d9 {

// A vertex of the XYZ | NORMAL | TEX1 format, 32 bytes as it lies in a vertex buffer.
struct FvfVertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};
static_assert(sizeof(FvfVertex) == 32);

struct Image32 {
  std::uint32_t* pixels = nullptr;  // B, G, R, A bytes, rows `pitch` pixels apart
  int width = 0;
  int height = 0;
  int pitch = 0;
};

struct PipelineState {
  D3DXMATRIX world, view, projection;
  D3DVIEWPORT9 viewport{};
  bool lighting = true;
  bool normalizeNormals = false;
  bool lightEnabled = false;
  D3DLIGHT9 light{};
  D3DMATERIAL9 material{};
  D3DCOLOR ambient = 0;
  bool zEnable = true;
  bool zWrite = true;
  DWORD zFunc = D3DCMP_LESSEQUAL;
  bool blend = false;
  DWORD sourceBlend = D3DBLEND_ONE;
  DWORD destinationBlend = D3DBLEND_ZERO;
  DWORD cull = D3DCULL_CCW;
  DWORD colourOp = D3DTOP_MODULATE, colourArg1 = D3DTA_TEXTURE, colourArg2 = D3DTA_CURRENT;
  DWORD alphaOp = D3DTOP_SELECTARG1, alphaArg1 = D3DTA_TEXTURE, alphaArg2 = D3DTA_CURRENT;
  DWORD magFilter = D3DTEXF_POINT, minFilter = D3DTEXF_POINT;
  DWORD addressU = D3DTADDRESS_WRAP, addressV = D3DTADDRESS_WRAP;
  Image32 texture;  // no pixels: no texture bound
};

// Draws `triangles` (three vertex indices each) of `vertices` into the target and its depth buffer
// (width x height, may be null when the depth test and writes are off).
void DrawTriangles(const PipelineState& state, const std::vector<FvfVertex>& vertices,
                   const std::vector<unsigned>& triangles, const Image32& target, std::uint16_t* depth);

}  // namespace sim::d3d9
