// Area blits: minterms, fill, shifts, masks, descending mode, sizes, write-back, cycle costs,
// the write guard and accesses at the edges of guest memory.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "machine/blitter.h"
#include "machine/tests/support/blit_setup.h"
#include "machine/tests/support/machine_fixture.h"

namespace {

class AreaBlit : public MachineTest {};

std::vector<uint16_t> words_at(uint32_t address, size_t count) {
    std::vector<uint16_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = test_get16(address + 2 * static_cast<uint32_t>(i));
    return out;
}

void put_words(uint32_t address, const std::vector<uint16_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) test_put16(address + 2 * static_cast<uint32_t>(i), words[i]);
}

TEST_F(AreaBlit, All256Minterms) {
    // Bit i of (A, B, C) = bits 2, 1, 0 of i (mod 8): every combination appears, and the low
    // byte of D spells the minterm itself, twice over.
    test_put16(0x10000, 0xF0F0);
    test_put16(0x10002, 0xCCCC);
    test_put16(0x10004, 0xAAAA);
    std::vector<uint16_t> expected(256), got(256);
    for (uint32_t minterm = 0; minterm < 256; ++minterm) {
        BlitSpec s;
        s.con0 = static_cast<uint16_t>(kUseA | kUseB | kUseC | kUseD | minterm);
        s.apt = 0x10000;
        s.bpt = 0x10002;
        s.cpt = 0x10004;
        s.dpt = 0x20000 + 2 * minterm;
        s.size = blit_size(1, 1);
        run_blit(s);
        expected[minterm] = static_cast<uint16_t>(minterm << 8 | minterm);
    }
    got = words_at(0x20000, 256);
    EXPECT_EQ(got, expected);
}

TEST_F(AreaBlit, AreaModeNeverReadsTheDataRegisters) {
    BlitSpec s;
    s.con0 = kUseC | kUseD | 0xFE;  // A | B | C without channels A and B
    s.adat = 0xFFFF;
    s.bdat = 0xFFFF;
    s.cpt = 0x10000;
    s.dpt = 0x10010;
    test_put16(0x10000, 0x0101);
    s.size = blit_size(1, 1);
    run_blit(s);
    EXPECT_EQ(test_get16(0x10010), 0x0101);
}

// The published area-fill rule, one bit at a time.
uint16_t reference_fill(uint16_t word, bool inclusive, int& carry) {
    uint16_t out = 0;
    for (int bit = 0; bit < 16; ++bit) {
        int set = (word >> bit) & 1;
        carry ^= set;
        int o = inclusive ? (set | carry) : carry;
        out = static_cast<uint16_t>(out | o << bit);
    }
    return out;
}

constexpr uint16_t kFci = 0x0004, kIfe = 0x0008, kEfe = 0x0010, kDesc = 0x0002;

TEST_F(AreaBlit, FillOfEveryWordWithEitherCarryIn) {
    // One-word rows: every 16-bit value, with FCI 0 and 1, inclusive and exclusive.
    constexpr uint32_t src = 0x100000, dst = 0x200000;
    for (uint32_t v = 0; v < 0x10000; ++v) test_put16(src + 2 * v, static_cast<uint16_t>(v));
    for (uint16_t mode : {kIfe, kEfe}) {
        for (int fci : {0, 1}) {
            for (uint32_t chunk = 0; chunk < 64; ++chunk) {
                BlitSpec s;
                s.con0 = kUseA | kUseD | 0xF0;
                s.con1 = static_cast<uint16_t>(mode | (fci ? kFci : 0));
                s.apt = src + chunk * 2048;
                s.dpt = dst + chunk * 2048;
                s.size = blit_size(1, 1024);
                run_blit(s);
            }
            for (uint32_t v = 0; v < 0x10000; ++v) {
                int carry = fci;
                uint16_t expected = reference_fill(static_cast<uint16_t>(v), mode == kIfe, carry);
                ASSERT_EQ(test_get16(dst + 2 * v), expected)
                    << (mode == kIfe ? "IFE" : "EFE") << " FCI " << fci << " word " << std::hex << v;
            }
        }
    }
}

TEST_F(AreaBlit, FillCarryRunsAcrossWordsAndRestartsEachRow) {
    // 64-word rows of pseudo-random sparse words, ascending and descending: the carry flows from
    // bit 15 of one word into bit 0 of the next word visited, and each row starts from FCI.
    constexpr uint32_t src = 0x100000, dst = 0x200000, width = 64, height = 64, mod = 6;
    constexpr uint32_t row_bytes = 2 * width + mod;
    std::mt19937 rng(1234);
    for (uint32_t i = 0; i < row_bytes * height / 2; ++i) {
        uint16_t w = static_cast<uint16_t>(rng() & rng() & rng());  // sparse bits, like outlines
        test_put16(src + 2 * i, w);
    }
    for (bool desc : {false, true}) {
        for (uint16_t mode : {kIfe, kEfe}) {
            for (int fci : {0, 1}) {
                std::memset(g_mem + dst, 0, row_bytes * height);
                BlitSpec s;
                s.con0 = kUseA | kUseD | 0xF0;
                s.con1 = static_cast<uint16_t>(mode | (fci ? kFci : 0) | (desc ? kDesc : 0));
                s.amod = mod;
                s.dmod = mod;
                uint32_t last = row_bytes * (height - 1) + 2 * (width - 1);
                s.apt = desc ? src + last : src;
                s.dpt = desc ? dst + last : dst;
                s.size = blit_size(width, height);
                run_blit(s);
                for (uint32_t row = 0; row < height; ++row) {
                    int carry = fci;
                    for (uint32_t k = 0; k < width; ++k) {
                        uint32_t x = desc ? width - 1 - k : k;
                        uint32_t y = desc ? height - 1 - row : row;
                        uint32_t offset = y * row_bytes + 2 * x;
                        uint16_t expected = reference_fill(test_get16(src + offset), mode == kIfe, carry);
                        ASSERT_EQ(test_get16(dst + offset), expected)
                            << "desc " << desc << " mode " << mode << " fci " << fci << " row " << y << " word " << x;
                    }
                }
                // The modulo gaps are never written.
                for (uint32_t y = 0; y < height; ++y) {
                    ASSERT_EQ(test_get16(dst + y * row_bytes + 2 * width), 0);
                }
            }
        }
    }
}

TEST_F(AreaBlit, ShiftCarriesBitsAcrossWordsAndRows) {
    // Two rows of two words copied with ASH 4: ascending shifts the whole run right by 4 bits,
    // descending (which starts at the last word) shifts it left by 4.
    struct Case {
        const char* what;
        bool desc;
        std::vector<uint16_t> expected;
    };
    const Case cases[] = {
        {"ascending", false, {0x0123, 0x4567, 0x89AB, 0xCDEF}},
        {"descending", true, {0x2345, 0x6789, 0xABCD, 0xEF00}},
    };
    put_words(0x10000, {0x1234, 0x5678, 0x9ABC, 0xDEF0});
    for (const Case& c : cases) {
        BlitSpec s;
        s.con0 = 0x4000 | kUseA | kUseD | 0xF0;  // ASH 4
        s.con1 = c.desc ? kDesc : 0;
        s.apt = c.desc ? 0x10006 : 0x10000;
        s.dpt = c.desc ? 0x20006 : 0x20000;
        s.size = blit_size(2, 2);
        run_blit(s);
        EXPECT_EQ(words_at(0x20000, 4), c.expected) << c.what;
    }
}

TEST_F(AreaBlit, BothShiftersAgainstAReference) {
    // A and B with different shifts and modulos, in both directions; D = A XOR B.
    constexpr uint32_t width = 5, height = 7;
    constexpr int16_t amod = 4, bmod = -2, dmod = 10;
    std::mt19937 rng(99);
    for (uint32_t i = 0; i < 0x200; ++i) {
        test_put16(0x10000 + 2 * i, static_cast<uint16_t>(rng()));
        test_put16(0x20000 + 2 * i, static_cast<uint16_t>(rng()));
    }
    for (bool desc : {false, true}) {
        for (uint32_t ash : {0u, 1u, 7u, 15u}) {
            uint32_t bsh = 15 - ash;
            std::memset(g_mem + 0x30000, 0, 0x400);
            int dir = desc ? -1 : 1;
            uint32_t a_start = desc ? 0x10000 + 0x100 : 0x10000, b_start = desc ? 0x20000 + 0x100 : 0x20000,
                     d_start = desc ? 0x30000 + 0x200 : 0x30000;
            BlitSpec s;
            s.con0 = static_cast<uint16_t>(ash << 12 | kUseA | kUseB | kUseD | 0x3C);  // A XOR B
            s.con1 = static_cast<uint16_t>(bsh << 12 | (desc ? kDesc : 0));
            s.apt = a_start;
            s.bpt = b_start;
            s.dpt = d_start;
            s.amod = amod;
            s.bmod = bmod;
            s.dmod = dmod;
            s.size = blit_size(width, height);
            run_blit(s);

            uint32_t a = a_start, b = b_start, d = d_start, prev_a = 0, prev_b = 0;
            for (uint32_t row = 0; row < height; ++row) {
                for (uint32_t x = 0; x < width; ++x) {
                    uint32_t wa = test_get16(a), wb = test_get16(b);
                    uint32_t sa = desc ? (wa << 16 | prev_a) >> (16 - ash) : (prev_a << 16 | wa) >> ash;
                    uint32_t sb = desc ? (wb << 16 | prev_b) >> (16 - bsh) : (prev_b << 16 | wb) >> bsh;
                    ASSERT_EQ(test_get16(d), static_cast<uint16_t>(sa ^ sb))
                        << "desc " << desc << " ash " << ash << " row " << row << " x " << x;
                    prev_a = wa;
                    prev_b = wb;
                    a += 2 * dir;
                    b += 2 * dir;
                    d += 2 * dir;
                }
                a += dir * amod;
                b += dir * bmod;
                d += dir * dmod;
            }
        }
    }
}

TEST_F(AreaBlit, FirstAndLastWordMasks) {
    put_words(0x10000, std::vector<uint16_t>(16, 0xFFFF));
    struct Case {
        const char* what;
        uint32_t width;
        uint16_t ash;
        bool xor_b;                      // D = A XOR B (B all ones) instead of D = A
        std::vector<uint16_t> expected;  // two rows
    };
    const Case cases[] = {
        {"one-word rows take both masks", 1, 0, false, {0x0F00, 0x0F00}},
        {"first, middle, last", 3, 0, false, {0xFF00, 0xFFFF, 0x0FF0, 0xFF00, 0xFFFF, 0x0FF0}},
        // Masking comes before the shift: the masked-off bits of the last word do not reach
        // the next row's first word.
        {"masks feed the shifter", 2, 4, false, {0x0FF0, 0x00FF, 0x0FF0, 0x00FF}},
        // The masks belong to A alone: B's first and last words pass whole.
        {"B is not masked", 3, 0, true, {0x00FF, 0x0000, 0xF00F, 0x00FF, 0x0000, 0xF00F}},
    };
    for (const Case& c : cases) {
        std::memset(g_mem + 0x20000, 0, 64);
        BlitSpec s;
        s.con0 = static_cast<uint16_t>(c.ash << 12 | kUseA | kUseD | (c.xor_b ? kUseB | 0x3C : 0xF0));
        s.afwm = 0xFF00;
        s.alwm = 0x0FF0;
        s.apt = 0x10000;
        s.bpt = 0x10000;
        s.dpt = 0x20000;
        s.size = blit_size(c.width, 2);
        run_blit(s);
        EXPECT_EQ(words_at(0x20000, c.expected.size()), c.expected) << c.what;
    }
}

TEST_F(AreaBlit, OverlappingDescendingCopyMovesABlockDownAndRight) {
    // A 4x3 block in rows of 6 words, copied one row down and one word right over itself.
    constexpr uint32_t base = 0x40000, stride = 12, width = 4, height = 3;
    std::vector<uint16_t> before(6 * 5);
    for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint16_t>(0x1000 + i);
    put_words(base, before);
    const uint32_t src_last = base + (height - 1) * stride + 2 * (width - 1);
    const uint32_t shift = stride + 2;
    BlitSpec s;
    s.con0 = kUseA | kUseD | 0xF0;
    s.con1 = kDesc;
    s.apt = src_last;
    s.dpt = src_last + shift;
    s.amod = static_cast<int16_t>(stride - 2 * width);
    s.dmod = static_cast<int16_t>(stride - 2 * width);
    s.size = blit_size(width, height);
    run_blit(s);

    std::vector<uint16_t> expected = before;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) expected[(y + 1) * 6 + x + 1] = before[y * 6 + x];
    }
    EXPECT_EQ(words_at(base, expected.size()), expected);
}

TEST_F(AreaBlit, SizeZeroMeans1024RowsOf64Words) {
    constexpr uint32_t dst = 0x100000, bytes = 1024 * 128;
    std::memset(g_mem + dst, 0xFF, bytes + 2);
    BlitSpec s;
    s.con0 = kUseD | 0x00;
    s.dpt = dst;
    s.size = 0x0000;
    run_blit(s);
    for (uint32_t i = 0; i < bytes; ++i) ASSERT_EQ(g_mem[dst + i], 0) << i;
    EXPECT_EQ(test_get16(dst + bytes), 0xFFFF);
    EXPECT_EQ(blit_pointer(0x054), dst + bytes);
    EXPECT_EQ(rt_get_guest_cycles(), 2u * 1 * 65536);
}

struct CostCase {
    const char* what;
    uint16_t channels;
    bool desc;
    uint32_t width, height;
    int16_t amod, bmod, cmod, dmod;
    uint64_t cycles;
};

TEST_F(AreaBlit, PointerWriteBackAndCycleCost) {
    const CostCase cases[] = {
        {"clear of 10 rows of 4 words", kUseD, false, 4, 10, 0, 0, 0, 6, 80},
        {"A to D", kUseA | kUseD, false, 2, 3, 4, 0, 0, -2, 24},
        {"all four, descending", kUseA | kUseB | kUseC | kUseD, true, 5, 2, 10, 20, 30, 40, 80},
        {"B and C only", kUseB | kUseC, false, 1, 1, 0, -6, 8, 0, 4},
        {"no channel", 0, false, 4, 4, 2, 2, 2, 2, 0},
        {"64 words x 1024 rows, A B D", kUseA | kUseB | kUseD, false, 64, 1024, 0, 0, 0, 0, 2ull * 3 * 65536},
    };
    const uint32_t start[4] = {0x100000, 0x200000, 0x300000, 0x400000};  // A, B, C, D
    const uint32_t regs[4] = {0x050, 0x04C, 0x048, 0x054};
    const uint16_t uses[4] = {kUseA, kUseB, kUseC, kUseD};
    uint64_t total_before = g_hw_blit_cycles;
    uint64_t expected_total = 0;
    for (const CostCase& c : cases) {
        fresh_runtime();
        BlitSpec s;
        s.con0 = static_cast<uint16_t>(0x7000 | c.channels | 0xCA);
        s.con1 = static_cast<uint16_t>(0x3000 | (c.desc ? kDesc : 0));
        s.apt = start[0];
        s.bpt = start[1];
        s.cpt = start[2];
        s.dpt = start[3];
        s.amod = c.amod;
        s.bmod = c.bmod;
        s.cmod = c.cmod;
        s.dmod = c.dmod;
        s.size = blit_size(c.width, c.height);
        g_state.blit_done = 0;
        run_blit(s);
        const int16_t mods[4] = {c.amod, c.bmod, c.cmod, c.dmod};
        for (int ch = 0; ch < 4; ++ch) {
            int64_t row = 2 * static_cast<int64_t>(c.width) + mods[ch];
            int64_t moved = (c.desc ? -1 : 1) * row * c.height;
            uint32_t expected = (c.channels & uses[ch]) ? static_cast<uint32_t>(start[ch] + moved) : start[ch];
            EXPECT_EQ(blit_pointer(regs[ch]), expected) << c.what << " channel " << ch;
        }
        EXPECT_EQ(rt_get_guest_cycles(), c.cycles) << c.what;
        EXPECT_EQ(g_state.blit_done, 1u) << c.what;
        EXPECT_EQ(g_state.custom[0x040 >> 1], s.con0) << c.what;  // BLTCON0/1 unchanged in area mode
        EXPECT_EQ(g_state.custom[0x042 >> 1], s.con1) << c.what;
        expected_total += c.cycles;
    }
    EXPECT_EQ(g_hw_blit_cycles - total_before, expected_total);
}

TEST_F(AreaBlit, ModulosIgnoreBitZero) {
    // The modulo registers have no bit 0: 3 and 5 act as 2 and 4, 1 as 0, -1 as -2 and -3 as -4.
    // Sources: A words $1000 + i at $10000, B words $B0nn (nn = i) at $30000, C words $00Cn at $40000.
    struct Case {
        const char* what;
        BlitSpec spec;
        std::vector<uint16_t> d;       // the first eight words at $20000 afterwards
        std::array<uint32_t, 4> ends;  // BLTAPT, BLTBPT, BLTCPT and BLTDPT written back
    };
    const Case cases[] = {
        // Rows of 2 + 1 words read, 2 + 2 written: A rows at words 0, 3, 6; D rows at words 0, 4.
        {"ascending A to D, positive odd modulos",
         {.con0 = kUseA | kUseD | 0xF0, .apt = 0x10000, .dpt = 0x20000, .amod = 3, .dmod = 5, .size = blit_size(2, 2)},
         {0x1000, 0x1001, 0x0000, 0x0000, 0x1003, 0x1004, 0x0000, 0x0000},
         {0x1000C, 0, 0, 0x20010}},
        // Descending from word 3 with a modulo of -4 rereads the same two words; D's 1 acts as 0.
        {"descending A to D, negative odd modulo",
         {.con0 = kUseA | kUseD | 0xF0,
          .con1 = kDesc,
          .apt = 0x10006,
          .dpt = 0x2000E,
          .amod = -3,
          .dmod = 1,
          .size = blit_size(2, 2)},
         {0x0000, 0x0000, 0x0000, 0x0000, 0x1002, 0x1003, 0x1002, 0x1003},
         {0x10006, 0, 0, 0x20006}},
        // D = B XOR C, one word a row: B steps a word a row, C stays on its first word, D skips one.
        {"B and C, modulos 1 and -1",
         {.con0 = kUseB | kUseC | kUseD | 0x66,
          .bpt = 0x30000,
          .cpt = 0x40000,
          .dpt = 0x20000,
          .bmod = 1,
          .cmod = -1,
          .dmod = 3,
          .size = blit_size(1, 3)},
         {0xB0C0, 0x0000, 0xB1C0, 0x0000, 0xB2C0, 0x0000, 0x0000, 0x0000},
         {0, 0x30006, 0x40000, 0x2000C}},
    };
    for (uint32_t i = 0; i < 16; ++i) {
        test_put16(0x10000 + 2 * i, static_cast<uint16_t>(0x1000 + i));
        test_put16(0x30000 + 2 * i, static_cast<uint16_t>(0xB000 | i << 8));
        test_put16(0x40000 + 2 * i, static_cast<uint16_t>(0x00C0 + i));
    }
    for (const Case& c : cases) {
        std::memset(g_mem + 0x20000, 0, 64);
        run_blit(c.spec);
        EXPECT_EQ(words_at(0x20000, 8), c.d) << c.what;
        const std::array<uint32_t, 4> ends = {blit_pointer(0x050), blit_pointer(0x04C), blit_pointer(0x048),
                                              blit_pointer(0x054)};
        EXPECT_EQ(ends, c.ends) << c.what;
    }
}

TEST_F(AreaBlit, WritesAimedAtTheGuardedRangeAreDropped) {
    constexpr uint32_t dst = 0x8600, words = (0x9300 - 0x8600) / 2;
    std::memset(g_mem + dst, 0x55, words * 2);
    BlitSpec s;
    s.con0 = kUseD | 0xFF;  // all ones
    s.dpt = dst;
    s.size = blit_size(words / 26, 26);
    ASSERT_EQ(words % 26, 0u);
    run_blit(s);
    for (uint32_t a = dst; a < dst + words * 2; a += 2) {
        bool guarded = a >= 0x86CC && a <= 0x91D3;
        ASSERT_EQ(test_get16(a), guarded ? 0x5555 : 0xFFFF) << std::hex << a;
    }
    EXPECT_EQ(rt_get_guest_cycles(), 2u * words);  // the whole blit is still charged
}

TEST_F(AreaBlit, BlitsAtTheEdgesOfTheAddressSpaceStayInGuestMemory) {
    // Reads outside $000000-$7FFFFF give 0 and writes there are dropped; pointers wrap at 24
    // bits like the chip's address registers. (Run under AddressSanitizer, a stray host access
    // past the 8 MiB of guest memory fails the test.)
    struct Case {
        const char* what;
        uint16_t con0, con1;
        uint32_t apt, dpt;
        uint16_t size;
        uint32_t check;  // guest address of the words checked
        std::vector<uint16_t> before, after;
        uint32_t final_dpt;
    };
    const Case cases[] = {
        {"D and A run far past $7FFFFF; A reads there give 0",
         kUseA | kUseD | 0xF0,
         0,
         0x7FFFFC,
         0x7FFFF8,
         blit_size(64, 16),
         0x7FFFF8,
         {0x1111, 0x2222, 0x3333, 0x4444},
         {0x3333, 0x4444, 0x0000, 0x0000},
         0x7FFFF8u + 64 * 2 * 16},
        {"descending below zero wraps to $FFFFxx, outside guest memory",
         kUseD | 0xFF,
         kDesc,
         0,
         0x000002,
         blit_size(8, 8),
         0x000000,
         {0x1111, 0x2222, 0x3333},
         {0xFFFF, 0xFFFF, 0x3333},
         (0x000002u - 8 * 16) & 0xFFFFFF},
        {"ascending from the top of the 24-bit space wraps to $000000",
         kUseD | 0xFF,
         0,
         0,
         0xFFFFFC,
         blit_size(4, 1),
         0x000000,
         {0x1111, 0x2222, 0x3333},
         {0xFFFF, 0xFFFF, 0x3333},
         0x000004u},
    };
    for (const Case& c : cases) {
        fresh_runtime();
        put_words(c.check, c.before);
        BlitSpec s;
        s.con0 = c.con0;
        s.con1 = c.con1;
        s.apt = c.apt;
        s.dpt = c.dpt;
        s.size = c.size;
        run_blit(s);
        EXPECT_EQ(words_at(c.check, c.after.size()), c.after) << c.what;
        EXPECT_EQ(blit_pointer(0x054), c.final_dpt) << c.what;
        for (uint32_t a = 0x7FFF00; a < 0x800000 && c.check != 0x7FFFF8; a += 2) {
            ASSERT_EQ(test_get16(a), 0) << c.what << std::hex << " at " << a;
        }
    }
}

TEST_F(AreaBlit, WithoutGuestMemoryNothingIsTouched) {
    uint8_t* saved = g_mem;
    g_mem = nullptr;
    BlitSpec s;
    s.con0 = kUseA | kUseD | 0xF0;
    s.apt = 0x1000;
    s.dpt = 0x2000;
    s.size = blit_size(2, 2);
    run_blit(s);
    g_mem = saved;
    EXPECT_EQ(test_get16(0x2000), 0);
    EXPECT_EQ(blit_pointer(0x054), 0x2008u);
}

}  // namespace
