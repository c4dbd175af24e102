#!/usr/bin/env python3
"""Derives and checks the recurrence of a diploid marker's group-1 allele count.

S(v) = sum_a C(nAA, a) C(nAB, v - 2a) C(nBB, N1 - v + a) counts the group-1
draws of N1 people whose allele-A count is v.  Creative telescoping
(Zeilberger's parametrised Gosper step, set up here by hand: sympy has no
zeilberger) gives, for the summand F(v, a),

    sum_j p_j(v) F(v + j, a) = G(v, a + 1) - G(v, a),   j = 0 ... 3,

with G a rational multiple of F; summed over a, the right side telescopes
to 0, so p0 S(v) + p1 S(v+1) + p2 S(v+2) + p3 S(v+3) = 0.  Order 2 has no
solution with symbolic margins (its certificate's degree bound is N + 3);
order 3 does, with certificates of degree 3 in a.

Solving the Gosper system with every margin symbolic is slow in sympy, so
the script solves it for many integer margins with v symbolic (exactly, over
Q[v]), scales each solution so that p0 = (v - 2 N1)(v - nA)(v - N1 - nAA)
((N - 2 N1) v - u), fits u and the coefficients of p1 and p2 as polynomials
in the margins, checks the fit on margins it was not fitted on, and then
checks the recurrence against exact integer counts at every v (the support's
ends and beyond, no or one heterozygote, a group of nobody or of everyone).
It prints the formulas and the generated C++ for src/count_recurrence.cpp.

Run: python3 scripts/count_recurrence.py   (a few minutes)
"""
import itertools
import random
import sys
from math import comb

import sympy as sp
from sympy.polys.matrices import DomainMatrix

v, a = sp.symbols('v a')
A, H, B, N1 = sp.symbols('nAA nAB nBB N1')
J, DEGREE = 3, 3


def falling(e, k):
    r = sp.Integer(1)
    for i in range(k):
        r *= e - i
    return r


# F(v + j, a) = T(a) * falling factorials, with T(a) = C(nAA, a)
# nAB! / ((v+J-2a)! (nAB-v+2a)!) nBB! / ((N1-v+a)! (nBB-N1+v-a+J)!), so the
# telescoper's sum is T(a) P(a) with P a polynomial in a.
ps = sp.symbols('p0:%d' % (J + 1))
fs = sp.symbols('f0:%d' % (DEGREE + 1))
P = sum(ps[j] * falling(v + J - 2 * a, J - j) * falling(H - v + 2 * a, j) * falling(N1 - v + a, j) *
        falling(B - N1 + v - a + J, J - j) for j in range(J + 1))
# T(a+1)/T(a) = q(a) / r(a+1): Gosper's equation q(a) f(a+1) - r(a) f(a) = P(a).
q = (A - a) * (v + J - 2 * a) * (v + J - 1 - 2 * a) * (B - N1 + v - a + J)
r = a * (H - v + 2 * a - 1) * (H - v + 2 * a) * (N1 - v + a)
f = sum(fs[i] * a**i for i in range(DEGREE + 1))
equations = sp.Poly(sp.expand(q * f.subs(a, a + 1) - r * f - P), a).all_coeffs()
unknowns = list(fs) + list(ps)
SYSTEM, _ = sp.linear_eq_to_matrix(equations, unknowns)
SYSTEM_AT = sp.lambdify((A, H, B, N1), SYSTEM, 'sympy')


def telescoper(margins):
    """p0..p3 for integer margins, as polynomials in v, primitive."""
    M = sp.Matrix(SYSTEM_AT(*[sp.Integer(x) for x in margins]))
    space = DomainMatrix.from_Matrix(M).convert_to(sp.QQ[v]).to_field().nullspace()
    assert space.shape[0] == 1, margins
    sol = [sp.together(e) for e in space.to_Matrix()[0, :]]
    den = sp.lcm([sp.fraction(e)[1] for e in sol])
    sol = [sp.cancel(e * den) for e in sol]
    g = sp.gcd_list(sol)
    return [sp.Poly(sp.cancel(e / g), v) for e in sol[DEGREE + 1:]]


def monomials(degree):
    return [m for m in itertools.product(range(degree + 1), repeat=4) if sum(m) <= degree]


def fit(points, degree):
    """The polynomial of the given total degree in the margins through the points, or None."""
    mons = monomials(degree)
    rows = [[sp.Integer(t[0]**m[0] * t[1]**m[1] * t[2]**m[2] * t[3]**m[3]) for m in mons] for t, _ in points]
    aug = DomainMatrix.from_Matrix(sp.Matrix(rows).row_join(sp.Matrix([val for _, val in points])))
    R, pivots = aug.convert_to(sp.QQ).rref()
    if len(mons) in pivots:
        return None
    Rm = R.to_Matrix()
    coef = [Rm[pivots.index(i), len(mons)] if i in pivots else 0 for i in range(len(mons))]
    return sp.expand(sum(c * A**m[0] * H**m[1] * B**m[2] * N1**m[3] for c, m in zip(coef, mons)))


def exact_counts(nAA, nAB, nBB, n1):
    out = {}
    for x in range(nAA + 1):
        for y in range(nAB + 1):
            z = n1 - x - y
            if 0 <= z <= nBB:
                out[2 * x + y] = out.get(2 * x + y, 0) + comb(nAA, x) * comb(nAB, y) * comb(nBB, z)
    return out


def horner(poly, variables, names):
    """C++ for an integer polynomial, nested Horner over the variables."""
    var, rest = variables[0], variables[1:]
    coeffs = sp.Poly(poly, var).all_coeffs()

    def inner(e):
        e = sp.expand(e)
        if not rest or e.is_number:
            assert e.is_integer
            return 'wide(%d)' % int(e)
        return horner(e, rest, names)
    out = inner(coeffs[0])
    for c in coeffs[1:]:
        out = 'times(%s, %s)' % (out, names[var])
        if sp.expand(c) != 0:
            out = 'plus(%s, %s)' % (out, inner(c))
    return out


def main():
    rng = random.Random(3)
    data = []
    while len(data) < 280:
        t = (rng.randint(2, 90), rng.randint(2, 90), rng.randint(2, 90))
        n = sum(t)
        n1 = rng.randint(2, n - 2)
        if n == 2 * n1:
            continue  # p0's last factor is then a constant: no scale to fix
        p = telescoper(t + (n1,))
        cubic = sp.Poly((v - 2 * n1) * (v - 2 * t[0] - t[1]) * (v - n1 - t[0]), v)
        last, rest = sp.div(p[0], cubic)
        if not rest.is_zero or last.degree() != 1:
            continue  # margins where the recurrence has a common factor
        scale = sp.Rational(n - 2 * n1) / last.coeff_monomial(v)
        data.append((t + (n1,), [sp.Poly(e.as_expr() * scale, v) for e in p], sp.Poly(last.as_expr() * scale, v)))
    train, check = data[:240], data[240:]
    u = fit([(t, -last.coeff_monomial(1)) for t, _, last in train[:60]], 3)
    assert u is not None
    middle = {}
    for j in (1, 2):
        for k in range(5):
            pol = fit([(t, p[j].coeff_monomial(v**k)) for t, p, _ in train[:len(monomials(5 - k)) + 20]], 5 - k)
            assert pol is not None, (j, k)
            middle[(j, k)] = pol
    N = A + H + B
    p0 = (v - 2 * N1) * (v - 2 * A - H) * (v - N1 - A) * ((N - 2 * N1) * v - u)
    p3 = (v + 3) * (v + 3 + B - N1) * (v + 3 + H + 2 * B - 2 * N1) * ((N - 2 * N1) * (v - 1) - u)
    p1 = sum(middle[(1, k)] * v**k for k in range(5))
    p2 = sum(middle[(2, k)] * v**k for k in range(5))
    coefficients = [p0, p1, p2, p3]
    for t, p, _ in check:
        sub = dict(zip((A, H, B, N1), t))
        for j in range(4):
            assert sp.expand(coefficients[j].subs(sub) - p[j].as_expr()) == 0, ('fit fails on', t, j)
    print('u =', u)
    print('p0 =', p0)
    print('p3 =', p3)
    print('p1 =', sp.factor(p1))
    print('p2 =', sp.factor(p2))
    # Every v, exactly, over margins the fit never saw, boundaries included.
    at = [sp.lambdify((v, A, H, B, N1), e) for e in coefficients]
    cases = [(0, 5, 5, 4), (5, 0, 5, 4), (5, 5, 0, 4), (5, 1, 5, 4), (5, 0, 5, 0), (5, 5, 5, 15), (1, 1, 1, 1),
             (0, 0, 5, 3), (3, 2, 7, 1), (10, 1, 12, 11), (7, 3, 0, 10), (0, 3, 0, 2), (66, 54, 64, 93),
             (60, 100, 80, 120)]
    for _ in range(400):
        t = (rng.randint(0, 25), rng.choice([0, 1, 2, rng.randint(0, 25)]), rng.randint(0, 25))
        n = sum(t)
        if n:
            cases.append(t + (rng.choice([0, 1, n, n - 1, rng.randint(0, n)]),))
    checked = 0
    for t in cases:
        s = exact_counts(*t)
        for x in range(-6, 2 * t[0] + t[1] + 6):
            total = sum(at[j](x, *t) * s.get(x + j, 0) for j in range(4))
            assert total == 0, ('recurrence fails', t, x)
            checked += 1
    print('checked exactly at %d counts of %d margins' % (checked, len(cases)), file=sys.stderr)
    names = {A: 'm.nAA', H: 'm.nAB', B: 'm.nBB', N1: 'm.n1'}
    for j in (1, 2):
        for k in range(5):
            print('  c[%d][%d] = %s;' % (j - 1, k, horner(middle[(j, k)], [N1, A, B, H], names)))


if __name__ == '__main__':
    main()
