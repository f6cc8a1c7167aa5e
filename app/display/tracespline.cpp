#include "app/display/tracespline.h"

bool QxSolveNaturalSpline(const double* x, const double* y, std::size_t n, double* coefficients, double* scratch)
{
    if (n < 2)
        return false;
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (!(x[i + 1] > x[i]))
            return false;
    // Second derivatives m_i / 2 (the c2 of each interval) from the
    // tridiagonal system of the natural spline; m_0 = m_n-1 = 0.
    double* c2 = scratch;           // n
    double* diag = scratch + n;     // n
    double* rhs = scratch + 2 * n;  // n
    c2[0] = 0.0;
    c2[n - 1] = 0.0;
    if (n > 2) {
        // Rows 1 .. n-2: h_{i-1} c_{i-1} + 2 (h_{i-1} + h_i) c_i + h_i c_{i+1}
        //   = 3 ((y_{i+1} - y_i) / h_i - (y_i - y_{i-1}) / h_{i-1}).
        for (std::size_t i = 1; i + 1 < n; ++i) {
            const double h0 = x[i] - x[i - 1];
            const double h1 = x[i + 1] - x[i];
            diag[i] = 2.0 * (h0 + h1);
            rhs[i] = 3.0 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
        }
        // Forward elimination (the system is diagonally dominant).
        for (std::size_t i = 2; i + 1 < n; ++i) {
            const double h0 = x[i] - x[i - 1];
            const double w = h0 / diag[i - 1];
            diag[i] -= w * h0;
            rhs[i] -= w * rhs[i - 1];
        }
        // Back substitution.
        for (std::size_t i = n - 2; i >= 1; --i) {
            const double h1 = x[i + 1] - x[i];
            c2[i] = (rhs[i] - h1 * c2[i + 1]) / diag[i];
            if (i == 1)
                break;
        }
    }
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const double h = x[k + 1] - x[k];
        double* c = coefficients + 4 * k;
        c[0] = y[k];
        c[2] = c2[k];
        c[3] = (c2[k + 1] - c2[k]) / (3.0 * h);
        c[1] = (y[k + 1] - y[k]) / h - h * (2.0 * c2[k] + c2[k + 1]) / 3.0;
    }
    return true;
}
