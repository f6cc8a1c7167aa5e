#pragma once
// The natural cubic spline through n points with strictly increasing x,
// four coefficients per interval: on interval k (x_k .. x_k+1) the curve is
// c0 + c1 t + c2 t^2 + c3 t^3 with t = x - x_k. A natural spline has zero
// second derivative at both ends; it passes through every point.
#include <cstddef>

// Fills coefficients[4 k .. 4 k + 3] for k = 0 .. n - 2. False (nothing
// written) with fewer than two points or x not strictly increasing.
// `scratch` must hold 3 x n doubles.
bool QxSolveNaturalSpline(const double* x, const double* y, std::size_t n, double* coefficients, double* scratch);

// c[0] + c[1] t + c[2] t^2 + c[3] t^3 by Horner's rule.
inline double QxEvaluateCubic(const double* c, double t) { return ((c[3] * t + c[2]) * t + c[1]) * t + c[0]; }
