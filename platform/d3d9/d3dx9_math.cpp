/*
 * Builds the 4x4 matrices of the row-vector convention, writing each through `out` and returning
 * that pointer so calls can be nested. The affine builders start from the identity and overwrite
 * the entries that differ, while the perspective one starts from zeros because its _44 must stay
 * 0. Nothing is range-checked: w, h, aspect and zf - zn are divisors, so the caller must keep them
 * non-zero.
 */
#include "platform/d3d9/d3dx9.h"

#include <cmath>

namespace {

D3DXVECTOR3 Sub(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3DXVECTOR3 Normalise(const D3DXVECTOR3& v) {
  const float length = std::sqrt(Dot(v, v));
  // A zero vector comes back unchanged instead of as NaNs.
  if (length == 0.0f) return v;
  return {v.x / length, v.y / length, v.z / length};
}

}  // namespace

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
  *out = D3DXMATRIX();
  out->_11 = out->_22 = out->_33 = out->_44 = 1.0f;
  return out;
}

D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* out, float w, float h, float zn, float zf) {
  D3DXMatrixIdentity(out);
  out->_11 = 2.0f / w;
  out->_22 = 2.0f / h;
  out->_33 = 1.0f / (zf - zn);
  // With zn = 1 and zf = 5, _33 is 0.25 and _43 is -0.25, so z = 1 gives 0 and z = 5 gives 1.
  out->_43 = zn / (zn - zf);
  return out;
}

D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovy, float aspect, float zn, float zf) {
  *out = D3DXMATRIX();
  const float yScale = 1.0f / std::tan(fovy / 2.0f);
  out->_11 = yScale / aspect;
  out->_22 = yScale;
  out->_33 = zf / (zf - zn);
  // Copies view z into w, the later divisor that makes distant points smaller.
  out->_34 = 1.0f;
  out->_43 = -zn * zf / (zf - zn);
  return out;
}

D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float angle) {
  D3DXMatrixIdentity(out);
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  out->_22 = c;
  out->_23 = s;
  out->_32 = -s;
  out->_33 = c;
  return out;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float sx, float sy, float sz) {
  D3DXMatrixIdentity(out);
  out->_11 = sx;
  out->_22 = sy;
  out->_33 = sz;
  return out;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2) {
  // Collected in a local, since writing to an aliased input would spoil later sums.
  D3DXMATRIX product;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += m1->m[r][k] * m2->m[k][c];
      product.m[r][c] = sum;
    }
  *out = product;
  return out;
}

D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up) {
  const D3DXVECTOR3 zAxis = Normalise(Sub(*at, *eye));
  const D3DXVECTOR3 xAxis = Normalise(Cross(*up, zAxis));
  // Already of unit length when zAxis and xAxis are perpendicular unit vectors.
  const D3DXVECTOR3 yAxis = Cross(zAxis, xAxis);
  D3DXMatrixIdentity(out);
  out->_11 = xAxis.x;
  out->_12 = yAxis.x;
  out->_13 = zAxis.x;
  out->_21 = xAxis.y;
  out->_22 = yAxis.y;
  out->_23 = zAxis.y;
  out->_31 = xAxis.z;
  out->_32 = yAxis.z;
  out->_33 = zAxis.z;
  // The translation cancels the eye's position, so the eye maps to the origin.
  out->_41 = -Dot(xAxis, *eye);
  out->_42 = -Dot(yAxis, *eye);
  out->_43 = -Dot(zAxis, *eye);
  return out;
}
