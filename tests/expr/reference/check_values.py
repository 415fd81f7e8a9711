#!/usr/bin/env python3
"""Seeded random checks of the decimal, money, currency and 64-bit integer
routines against Python's decimal arithmetic, and of the date and timestamp
routines and the date functions of the expression language against
Python's datetime.

Usage: check_values.py DRIVER. KV_REF_SEED (default 1) and KV_REF_COUNT
(cases per operation, default 10000) come from the environment. The driver
answers one line per operation; every answer is checked against the rule of
its routine, numbers by their 20-byte image, encoded here from the image's
own definition.
"""
import datetime
import math
import os
import random
import struct
import subprocess
import sys
import time
from decimal import (Context, Decimal, setcontext, ROUND_DOWN, ROUND_FLOOR, ROUND_HALF_EVEN,
                     ROUND_HALF_UP)

CTX = Context(prec=200, Emin=-999999, Emax=999999)
setcontext(CTX)
DOWN_CTX = Context(prec=200, Emin=-999999, Emax=999999, rounding=ROUND_DOWN)
OVERFLOW, UNDERFLOW, DIVBYZERO, BADNUMBER, BADARG = 4038, 4039, 4040, 4060, 4004
BADCODE, BADDATE, BADHOUR = 4019, 4029, 4034
INT32_MIN, INT32_MAX = -2**31, 2**31 - 1
INT64_MIN, INT64_MAX = -2**63, 2**63 - 1
UINT64_MAX = 2**64 - 1


POWERS = [100**(15 - i) for i in range(16)]


class Failure(Exception):
    pass


def base100_exponent(v):
    """x with 100^(x-1) <= |v| < 100^x."""
    return v.adjusted() // 2 + 1


def on_grid(v, x, rounding):
    """v cut to the 16 base-100 digits below exponent x."""
    return v.quantize(Decimal(1).scaleb(2 * x - 32), rounding=rounding, context=CTX)


def encode(v):
    """The normalized 20-byte image of a representable value."""
    if v == 0:
        se, body = 193, [0]
    else:
        x = base100_exponent(v)
        m = abs(v).scaleb(32 - 2 * x, context=CTX)
        assert m == m.to_integral_value(), v
        n = int(m)
        digits = [(n // p) % 100 for p in POWERS]
        while digits[-1] == 0:
            digits.pop()
        if v < 0:
            se = 63 - x
            body = [99 - d for d in digits]
            body[-1] += 1
        else:
            se, body = 192 + x, digits
    image = struct.pack('<h', len(body) + 1) + bytes([se] + body)
    return image + bytes(20 - len(image))


def number_result(v):
    """(code, image) of a value made by a producing routine: range checked."""
    if v == 0:
        return 0, encode(v)
    x = base100_exponent(v)
    if x > 63:
        return OVERFLOW, None
    if x < -64:
        return UNDERFLOW, None
    return 0, encode(v)


def read_text(text):
    """The value kvdbStringToNumber gives for a well-formed text: a run of
    digits and a point longer than 127 characters is refused."""
    run = text.lstrip('+-').split('E')[0].split('e')[0]
    if len(run) > 127:
        return BADNUMBER, None
    v = Decimal(text)
    if v == 0:
        return 0, encode(Decimal(0))
    return number_result(on_grid(v, base100_exponent(v), ROUND_DOWN))


def operand(text):
    """The value of an operand text the driver reads (always representable)."""
    v = Decimal(text)
    if v == 0:
        return Decimal(0)
    v = on_grid(v, base100_exponent(v), ROUND_DOWN)
    assert -64 <= base100_exponent(v) <= 63, text
    return v


def value_of(image):
    length, se = struct.unpack('<h', image[:2])[0], image[2]
    body = list(image[3:2 + length])
    x = se - 192 if se & 0x80 else 63 - se
    if se & 0x80:
        digits = body
    else:
        digits = [99 - b for b in body[:-1]] + [100 - body[-1]]
    n = 0
    for d in digits:
        n = n * 100 + d
    v = Decimal(n).scaleb(2 * (x - len(digits)), context=CTX)
    return v if se & 0x80 else -v


# ---- reference rules ------------------------------------------------------

def ref_add(a, b):
    if a == 0:
        return number_result(b)
    if b == 0:
        return number_result(a)
    xa, xb = base100_exponent(a), base100_exponent(b)
    if xa < xb:
        a, b, xa, xb = b, a, xb, xa
    if xa - xb >= 16:
        return number_result(a)
    s = a + on_grid(b, xa, ROUND_FLOOR)
    if s != 0 and base100_exponent(s) > xa:
        s = on_grid(s, base100_exponent(s), ROUND_FLOOR)
    return number_result(s)


def ref_mul(a, b):
    if a == 0 or b == 0:
        return 0, encode(Decimal(0))
    x = base100_exponent(a) + base100_exponent(b)
    if x > 63:
        return OVERFLOW, None
    if x < -64:
        return UNDERFLOW, None
    p = CTX.multiply(a, b)
    return number_result(on_grid(p, base100_exponent(p), ROUND_DOWN))


def ref_div(a, b):
    if b == 0:
        return DIVBYZERO, None
    if a == 0:
        return 0, encode(Decimal(0))
    d = base100_exponent(a) - base100_exponent(b)
    if d > 64:
        return OVERFLOW, None
    if d < -64:
        return UNDERFLOW, None
    q = DOWN_CTX.divide(a, b)
    return number_result(on_grid(q, d + 1, ROUND_DOWN))


def fraction_digits(v):
    return max(0, -v.normalize(context=CTX).as_tuple().exponent) if v != 0 else 0


def ref_round(a, places):
    if fraction_digits(a) <= places:
        return number_result(a)
    return number_result(a.quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_UP, context=CTX))


def plain(v):
    if v == 0:
        return '0'
    text = format(abs(v).normalize(context=CTX), 'f')
    return ('-' if v < 0 else '') + text


def ref_str(v, size):
    image = encode(v)
    if image[2] & 0x7F > 126:
        return OVERFLOW, None
    text = plain(v)
    if len(text) + 2 <= size:
        return 0, text
    if size < 9:
        return 0, '*' * (size - 1)
    sign = '-' if v < 0 else ''
    digits = ''.join(str(d) for d in abs(v).normalize(context=CTX).as_tuple().digits)
    e = v.adjusted()
    tail = '' if e == 0 else 'E%s%02d' % ('-' if e < 0 else '+', abs(e))
    room = size - 1 - len(sign) - 2 - len(tail)
    return 0, sign + digits[0] + '.' + digits[1:1 + max(0, room)] + tail


def ref_float(f):
    if not math.isfinite(f):
        return OVERFLOW, None
    v = Decimal(f)
    if v == 0:
        return 0, encode(Decimal(0))
    v = v.quantize(Decimal(1).scaleb(v.adjusted() - 32), rounding=ROUND_HALF_EVEN, context=CTX)
    return number_result(on_grid(v, base100_exponent(v), ROUND_DOWN))


def fit(v, lo, hi):
    if v > hi:
        return OVERFLOW, None
    if v < lo:
        return UNDERFLOW, None
    return 0, v


def trunc_div(n, d):
    q = abs(n) // abs(d)
    return -q if (n < 0) != (d < 0) else q


def scaled(v, scale):
    """Truncated toward zero in units of 1/scale, as the text readers cut."""
    return int(CTX.multiply(v, Decimal(scale)).to_integral_value(rounding=ROUND_DOWN))


def read_scaled(text, decimals, lo, hi):
    i = 0
    while i < len(text) and text[i] in ' \t\n\v\f\r':
        i += 1
    negative = text[i:i + 1] == '-'
    i += negative
    if text[i:i + 1] == '+':
        i += 1
    whole = 0
    while i < len(text) and text[i].isdigit():
        whole = whole * 10 + int(text[i])
        i += 1
    frac = ''
    if text[i:i + 1] == '.' and text[i + 1:i + 2].isdigit():
        i += 1
        while i < len(text) and text[i].isdigit() and len(frac) < decimals:
            frac += text[i]
            i += 1
    v = whole * 10**decimals + int((frac + '0' * decimals)[:decimals])
    v = -v if negative else v
    return (OVERFLOW, None) if v > hi or v < lo else (0, v)


def read_int(text, unsigned):
    i = 0
    while i < len(text) and text[i] in ' \t\n\v\f\r':
        i += 1
    negative = text[i:i + 1] == '-'
    if unsigned and negative:
        return BADARG, None
    if text[i:i + 1] in ('-', '+'):
        i += 1
    digits = ''
    while i < len(text) and text[i].isdigit():
        digits += text[i]
        i += 1
    v = int(digits or '0')
    v = -v if negative else v
    lo, hi = (0, UINT64_MAX) if unsigned else (INT64_MIN, INT64_MAX)
    return (OVERFLOW, None) if v > hi or v < lo else (0, v)


# ---- random cases ---------------------------------------------------------

def random_digits(rng, n):
    return str(rng.randrange(10**(n - 1), 10**n))


def random_number_text(rng, xlo=-60, xhi=60):
    """A representable number: up to 31 significant digits at a base-100
    exponent in xlo..xhi (at times zero or a short round value)."""
    kind = rng.random()
    if kind < 0.04:
        return rng.choice(['0', '-0', '1', '-1', '99', '-99', '100', '0.5', '-0.01'])
    n = rng.randint(1, 31) if kind < 0.7 else rng.randint(1, 4)
    x = rng.randint(max(xlo, -64), min(xhi, 63))
    sign = '-' if rng.random() < 0.5 else ''
    # 0.ddd x 10^(2x) or 10^(2x - 1): the first digit in either half of x's
    # leading byte.
    e = 2 * x - n - rng.randint(0, 1)
    return '%s%sE%d' % (sign, random_digits(rng, n), e)


def random_text(rng):
    """Texts for kvdbStringToNumber: plain, with points and leading zeros,
    with exponents, too long."""
    kind = rng.random()
    if kind < 0.5:
        return random_number_text(rng, -66, 66)
    sign = rng.choice(['', '-', '+'])
    lead = '0' * rng.choice([0, 0, 1, 3, 40])
    intpart = random_digits(rng, rng.randint(1, 45)) if rng.random() < 0.8 else ''
    frac = str(rng.randrange(10**45)).zfill(45)[:rng.randint(0, 45)]
    text = sign + lead + intpart + ('.' + frac if frac or rng.random() < 0.2 else '')
    if not intpart and not frac:
        text += '7'
    return text


def random_double(rng):
    kind = rng.random()
    if kind < 0.05:
        return rng.choice([0.0, -0.0, 0.1, 1.005, -0.125, 0.5, 1e308, 5e-324, float('inf'),
                           float('-inf'), float('nan'), 2.0**63, -2.0**63, 2.0**64, 0.9999999])
    if kind < 0.5:
        return struct.unpack('<d', struct.pack('<Q', rng.getrandbits(64)))[0]
    return rng.uniform(-1, 1) * 10.0**rng.randint(-30, 30)


def random_int(rng, bits):
    kind = rng.random()
    if kind < 0.1:
        return rng.choice([0, 1, -1, 2**(bits - 1) - 1, -2**(bits - 1), 100, -100])
    return rng.randint(-2**(bits - 1), 2**(bits - 1) - 1) >> rng.randint(0, bits - 1)


def hexarg(text):
    return 'x:' + text.encode().hex()


def cases(rng, count):
    """(line, check) pairs; check(answer words) raises Failure."""
    out = []

    def number_check(expected):
        def check(words):
            code = int(words[0])
            if code != expected[0]:
                raise Failure('code %d, expected %d' % (code, expected[0]))
            if code == 0 and bytes.fromhex(words[1]) != expected[1]:
                raise Failure('image %s (%s), expected %s (%s)' % (
                    words[1], value_of(bytes.fromhex(words[1])), expected[1].hex(),
                    value_of(expected[1])))
        return check

    def value_check(expected, convert=int):
        def check(words):
            code = int(words[0])
            if code != expected[0]:
                raise Failure('code %d, expected %d' % (code, expected[0]))
            if code == 0 and convert(words[1]) != expected[1]:
                raise Failure('result %s, expected %s' % (words[1], expected[1]))
        return check

    for _ in range(count):
        t = random_text(rng)
        out.append(('num.text ' + t, number_check(read_text(t))))

        a_text = random_number_text(rng)
        a = operand(a_text)
        x = base100_exponent(a) if a != 0 else 1
        b_text = random_number_text(rng, x - 17, x + 1) if rng.random() < 0.8 else random_number_text(rng)
        b = operand(b_text)
        out.append(('num.add %s %s' % (a_text, b_text), number_check(ref_add(a, b))))
        out.append(('num.sub %s %s' % (a_text, b_text), number_check(ref_add(a, -b))))
        m_text = random_number_text(rng, -34, 34)
        n_text = random_number_text(rng, -34, 34)
        m, n = operand(m_text), operand(n_text)
        out.append(('num.mul %s %s' % (m_text, n_text), number_check(ref_mul(m, n))))
        out.append(('num.div %s %s' % (m_text, n_text), number_check(ref_div(m, n))))
        r_text = random_number_text(rng, -20, 20)
        places = rng.randint(0, 40)
        out.append(('num.round %s %d' % (r_text, places), number_check(ref_round(operand(r_text), places))))
        size = rng.randint(1, 60)
        s_text = random_number_text(rng, -64, 63)
        out.append(('num.str %s %d' % (s_text, size), value_check(ref_str(operand(s_text), size), str)))
        f = random_double(rng)
        out.append(('num.float %r' % f, number_check(ref_float(f))))
        c_text = random_number_text(rng, -12, 12)
        c = operand(c_text)
        out.append(('num.tofloat ' + c_text, value_check((0, float(c)), float)))
        whole = int(c)
        out.append(('num.tobigint ' + c_text, value_check(fit(whole, INT64_MIN, INT64_MAX) if fit(whole, INT64_MIN, INT64_MAX)[0] == 0 else (OVERFLOW, None))))
        out.append(('num.toubigint ' + c_text, value_check((BADARG, None) if c < 0 else
                                                          ((0, whole) if whole <= UINT64_MAX else (OVERFLOW, None)))))
        out.append(('num.tolong ' + c_text, value_check((0, min(max(whole, INT32_MIN), INT32_MAX)))))
        money = scaled(c, 100)
        out.append(('num.tomoney ' + c_text, value_check((0, money) if INT32_MIN <= money <= INT32_MAX else (OVERFLOW, None))))
        cur = scaled(c, 10000)
        out.append(('num.tocurrency ' + c_text, value_check((0, cur) if INT64_MIN <= cur <= INT64_MAX else (OVERFLOW, None))))
        i = random_int(rng, 64)
        out.append(('num.frombigint %d' % i, number_check((0, encode(Decimal(i))))))
        ma, mb = random_int(rng, 32), random_int(rng, 32)
        out.append(('money.add %d %d' % (ma, mb), value_check(fit(ma + mb, INT32_MIN, INT32_MAX))))
        out.append(('money.sub %d %d' % (ma, mb), value_check(fit(ma - mb, INT32_MIN, INT32_MAX))))
        out.append(('money.mul %d %d' % (ma, mb), value_check(fit(trunc_div(ma * mb, 100), INT32_MIN, INT32_MAX))))
        out.append(('money.div %d %d' % (ma, mb), value_check(
            (DIVBYZERO, None) if mb == 0 else fit(trunc_div(ma * 100, mb), INT32_MIN, INT32_MAX))))
        ca, cb = random_int(rng, 64), random_int(rng, 64)
        out.append(('cur.add %d %d' % (ca, cb), value_check(fit(ca + cb, INT64_MIN, INT64_MAX))))
        out.append(('cur.sub %d %d' % (ca, cb), value_check(fit(ca - cb, INT64_MIN, INT64_MAX))))
        out.append(('cur.mul %d %d' % (ca, cb), value_check(fit(trunc_div(ca * cb, 10000), INT64_MIN, INT64_MAX))))
        out.append(('cur.div %d %d' % (ca, cb), value_check(
            (DIVBYZERO, None) if cb == 0 else fit(trunc_div(ca * 10000, cb), INT64_MIN, INT64_MAX))))
        f = random_double(rng)
        out.append(('money.fromfloat %r' % f, value_check(ref_money_float(f))))
        out.append(('cur.fromfloat %r' % f, value_check(ref_currency_float(f))))
        out.append(('bigint.fromfloat %r' % f, value_check(ref_bigint_float(f))))
        t = random_scaled_text(rng)
        out.append(('money.text ' + hexarg(t), value_check(read_scaled(t, 2, INT32_MIN, INT32_MAX))))
        out.append(('cur.text ' + hexarg(t), value_check(read_scaled(t, 4, INT64_MIN, INT64_MAX))))
        out.append(('bigint.text ' + hexarg(t), value_check(read_int(t, False))))
        out.append(('ubigint.text ' + hexarg(t), value_check(read_int(t, True))))
    # Value order: the compare routine always, the bytes but for zero
    # against a positive number below 1 (the zero image's byte 0xC1 lies
    # above theirs).
    for _ in range(10 * count):
        p_text, q_text = random_number_text(rng), random_number_text(rng)
        if rng.random() < 0.1:
            p_text = '0'
        p, q = operand(p_text), operand(q_text)
        want = (p > q) - (p < q)
        zero_exception = (p == 0 and 0 < q < 1) or (q == 0 and 0 < p < 1)
        want_bytes = -want if zero_exception else want
        out.append(('num.cmp %s %s' % (p_text, q_text),
                    value_check((0, '%d %d' % (want, want_bytes)), lambda s: s)))
    return out + date_cases(rng, count, value_check) + date_function_cases(rng, count, value_check)


# Day numbers count from 1700-03-01 = 1; timestamps are days since
# 1899-12-30 (day number 72988) with the time of day as the fraction.
ORDINAL_OFFSET = 620606
FIRST_ORDINAL = datetime.date(1700, 3, 1).toordinal()
LAST_ORDINAL = datetime.date(9999, 12, 31).toordinal()
ORIGIN_DAY = datetime.date(1899, 12, 30).toordinal() - ORDINAL_OFFSET
MS_PER_DAY = 86400000


def day_number(d):
    return d.toordinal() - ORDINAL_OFFSET


def date_text(d, code):
    yy = d.year % 100
    return {1: '%02d/%02d/%04d' % (d.month, d.day, d.year),
            2: '%02d/%02d/%02d' % (d.month, d.day, yy),
            3: '%02d/%02d/%04d' % (d.day, d.month, d.year),
            4: '%02d/%02d/%02d' % (d.day, d.month, yy),
            5: '%04d%02d%02d' % (d.year, d.month, d.day),
            6: '%02d%02d%02d' % (yy, d.month, d.day)}[code]


def ref_split(x):
    """The parts of a timestamp: whole part toward zero names the day, the
    absolute fraction is the time, milliseconds by floor(ms + 0.5)."""
    whole = math.trunc(x)
    number = whole + ORIGIN_DAY
    if number < 1:
        return BADDATE, None
    ms = abs(x - whole) * MS_PER_DAY
    if ms != 0:
        ms = math.floor(ms + 0.5)
    ms = int(ms)
    if ms >= MS_PER_DAY:
        return BADHOUR, None
    d = datetime.date.fromordinal(number + ORDINAL_OFFSET)
    return 0, '%d %d %d %d %d %d %d' % (d.year, d.month, d.day, ms // 3600000, ms % 3600000 // 60000,
                                        ms % 60000 // 1000, ms % 1000)


def date_cases(rng, count, value_check):
    out = []
    text = lambda s: s
    for _ in range(count):
        d = datetime.date.fromordinal(rng.randint(FIRST_ORDINAL, LAST_ORDINAL))
        n = day_number(d)
        out.append(('date.pack %d %d %d' % (d.year, d.month, d.day), value_check((0, n))))
        out.append(('date.unpack %d' % n, value_check((0, '%d %d %d' % (d.year, d.month, d.day)), text)))
        code = rng.randint(0, 7)
        out.append(('date.str %d %d' % (n, code),
                    value_check((0, date_text(d, code)) if 1 <= code <= 6 else (BADCODE, None), text)))
        stamp = datetime.datetime.combine(
            datetime.date.fromordinal(rng.randint(datetime.date(1900, 1, 1).toordinal(), LAST_ORDINAL)),
            datetime.time(rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
                          rng.randint(0, 999) * 1000))
        ms = (stamp - stamp.replace(hour=0, minute=0, second=0, microsecond=0)) // datetime.timedelta(milliseconds=1)
        x = float(day_number(stamp.date()) - ORIGIN_DAY) + ms / MS_PER_DAY
        out.append(('ts.pack %d %d %d %d %d %d %d' % (stamp.year, stamp.month, stamp.day, stamp.hour,
                                                    stamp.minute, stamp.second, stamp.microsecond // 1000),
                    value_check((0, x), float.fromhex)))
        out.append(('ts.unpack %s' % x.hex(), value_check(ref_split(x), text)))
        # Any double of the day range, negative whole parts (read, never
        # built) included: the time is the absolute fraction.
        y = rng.uniform(1 - ORIGIN_DAY, LAST_ORDINAL - ORDINAL_OFFSET - ORIGIN_DAY + 1)
        if y != 0:
            out.append(('ts.unpack %s' % y.hex(), value_check(ref_split(y), text)))
    # The edges: day 1, dates before it, 0.0, a fraction that rounds to a day.
    out.append(('date.pack 1700 3 1', value_check((0, 1))))
    out.append(('date.pack 1700 2 28', value_check((BADDATE, None))))
    out.append(('date.unpack 0', value_check((BADDATE, None))))
    out.append(('ts.unpack %s' % (0.0).hex(), value_check((4041, None))))
    out.append(('ts.unpack %s' % (2.9999999999).hex(), value_check(ref_split(2.9999999999), text)))
    out.append(('ts.unpack %s' % (-1.25).hex(), value_check((0, '1899 12 29 6 0 0 0'), text)))
    return out


def typed(text):
    """A rule's result "i:5", "d:72988", "t:3600" or "s:<hex float>" as
    (tag, value)."""
    tag, _, value = text.partition(':')
    return tag, float.fromhex(value) if tag == 's' else int(value)


DAYS_IN_MONTH = [0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]


def is_leap(y):
    return y % 4 == 0 and (y % 100 != 0 or y % 400 == 0)


def ref_add_months(d, n):
    """Months added as the rule does: the year carried, the day never
    clamped (it rolls into the next month), the leap test on d's own year,
    d unchanged when the year is outside the dates."""
    y, m, day = d.year, d.month + n, d.day
    while m < 1:
        m += 12
        y -= 1
    while m > 12:
        m -= 12
        y += 1
    last = DAYS_IN_MONTH[m] + (1 if m == 2 and is_leap(d.year) else 0)
    if day > last:
        m += 1
        day -= last
    # packing counts days from the first of the month, so February 29 of a
    # common year is March 1
    if y < 1700 or (y == 1700 and m < 3) or y > 117588:
        return day_number(d)
    return day_number(datetime.date(y, m, 1)) + day - 1


def stamp_of(t):
    """The timestamp of a local date and time in whole seconds."""
    seconds = t.hour * 3600 + t.minute * 60 + t.second
    return float(day_number(t.date()) - ORIGIN_DAY) + seconds * 1000 / MS_PER_DAY


def date_function_cases(rng, count, value_check):
    """DAYOFWEEK, DAYOFYEAR, LAST_DAY, WEEK and ADD_MONTHS on every day of
    1900 to 2100; the time_t conversions under TZ pinned to UTC and to
    EST5EDT (its rule is in the zone name: no zone files needed), checked
    against datetime.fromtimestamp under the same zone."""
    out = []
    check = lambda want: value_check((0, want), typed)
    d = datetime.date(1900, 1, 1)
    while d.year <= 2100:
        n = day_number(d)
        jan1 = day_number(d.replace(month=1, day=1))
        out.append(('fn.dayofweek %d' % n, check(('i', d.isoweekday() % 7))))
        out.append(('fn.dayofyear %d' % n, check(('i', n - jan1 + 1))))
        out.append(('fn.lastday %d' % n, check(('i', DAYS_IN_MONTH[d.month] +
                                                 (1 if d.month == 2 and is_leap(d.year) else 0)))))
        out.append(('fn.week %d' % n, check(('i', (n - jan1) // 7 + 1))))
        k = rng.choice([1, -1, 12, -12, 13, -13, rng.randint(-2400, 2400)])
        out.append(('fn.addmonths %d %d' % (n, k), check(('d', ref_add_months(d, k)))))
        d += datetime.timedelta(days=1)
    old_tz = os.environ.get('TZ')
    first = int(datetime.datetime(1900, 1, 2, tzinfo=datetime.timezone.utc).timestamp())
    last = int(datetime.datetime(2100, 12, 30, tzinfo=datetime.timezone.utc).timestamp())
    for zone in ('UTC', 'EST5EDT'):
        os.environ['TZ'] = zone
        time.tzset()
        out.append(('tz %s' % zone, value_check((0, zone), lambda s: s)))
        moments = [0, 3600, 86400, -1, 1710054000, 1710054000 - 1, 1730613600, 1730613600 - 1]
        moments += [rng.randint(first, last) for _ in range(count)]
        for t in moments:
            local = datetime.datetime.fromtimestamp(t)
            out.append(('fn.timet2date %d' % t, check(('d', day_number(local.date())))))
            out.append(('fn.timet2time %d' % t, check(('t', local.hour * 3600 + local.minute * 60 +
                                                        local.second))))
            out.append(('fn.timet2stamp %d' % t, check(('s', stamp_of(local)))))
    if old_tz is None:
        del os.environ['TZ']
    else:
        os.environ['TZ'] = old_tz
    time.tzset()
    return out


def ref_money_float(f):
    if math.isnan(f):
        return OVERFLOW, None
    t = f * 100 - 0.5 if f < 0 else f * 100 + 0.5
    if math.isinf(t) or abs(math.trunc(t)) > 2147483647:
        return OVERFLOW, None
    return 0, math.trunc(t)


def ref_currency_float(f):
    if math.isnan(f):
        return OVERFLOW, None
    t = f * 10000 - 0.5 if f < 0 else f * 10000 + 0.5
    if t == float('inf') or (math.isfinite(t) and math.trunc(t) >= 2**63):
        return OVERFLOW, None
    if t == float('-inf') or math.trunc(t) < -2**63:
        return UNDERFLOW, None
    return 0, math.trunc(t)


def ref_bigint_float(f):
    if math.isnan(f) or f >= 2.0**63:
        return OVERFLOW, None
    if f < -2.0**63:
        return UNDERFLOW, None
    return 0, int(('%f' % f).split('.')[0])


def random_scaled_text(rng):
    kind = rng.random()
    ws = rng.choice(['', ' ', '  ', '\t'])
    sign = rng.choice(['', '-', '+', '-+'])
    if kind < 0.1:
        return ws + sign + rng.choice(['21474836.47', '21474836.48', '922337203685477.5807',
                                       '922337203685477.5808', '9223372036854775807',
                                       '9223372036854775808', '18446744073709551615',
                                       '18446744073709551616', 'abc', '.5', '12.', ''])
    whole = random_digits(rng, rng.randint(1, 22)) if rng.random() < 0.9 else ''
    frac = ''.join(rng.choice('0123456789') for _ in range(rng.randint(0, 6)))
    return ws + sign + whole + ('.' + frac if rng.random() < 0.7 else '') + rng.choice(['', 'x', ' 5'])


def main():
    driver = sys.argv[1]
    seed = int(os.environ.get('KV_REF_SEED', '1'))
    count = int(os.environ.get('KV_REF_COUNT', '10000'))
    rng = random.Random(seed)
    # The grids first: 1/3 and 2/3 keep 15 base-100 digits, 1/4 is exact.
    third = ref_div(Decimal(1), Decimal(3))[1]
    assert value_of(third) == Decimal('0.' + '3' * 30), value_of(third)
    assert value_of(ref_div(Decimal(2), Decimal(3))[1]) == Decimal('0.' + '6' * 30)
    assert value_of(ref_div(Decimal(1), Decimal(4))[1]) == Decimal('0.25')
    assert ref_add(Decimal('123456789012345678901234567890.12'), Decimal('-0.056'))[1] == \
        encode(Decimal('123456789012345678901234567890.06'))
    todo = cases(rng, count)
    proc = subprocess.run([driver], input=''.join(line + '\n' for line, _ in todo),
                          capture_output=True, text=True, check=False)
    if proc.returncode != 0:
        print('driver failed (%d): %s' % (proc.returncode, proc.stderr), file=sys.stderr)
        return 1
    answers = proc.stdout.splitlines()
    if len(answers) != len(todo):
        print('driver answered %d of %d lines' % (len(answers), len(todo)), file=sys.stderr)
        return 1
    failures = 0
    for (line, check), answer in zip(todo, answers):
        try:
            check(answer.split(' ', 1))
        except Failure as e:
            failures += 1
            if failures <= 20:
                print('%s -> %s: %s' % (line, answer, e), file=sys.stderr)
    print('seed %d: %d operations, %d failures' % (seed, len(todo), failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
