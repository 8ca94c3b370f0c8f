// The keys of a file's lines fed to the index of the update keys a few
// lines ahead of their use, so that what each lookup reads is fetched from
// memory meanwhile.
#pragma once

#include <cstddef>

#include "engine/InOrder.h"
#include "engine/KeyIndex.h"
#include "framework/core/Prefetch.h"
#include "framework/core/StringList.h"

// Runs n keys through a ring: start(p, j) sets out line j and says whether
// its home slot is to be fetched; the slot's candidate entry and then that
// entry's key are fetched on the way (with what near(entry) asks for of
// the caller's own), and use(p) takes each in turn.
//
// Every prefetch here, and the candidate entry, is only a hint: a wrong or
// late one costs time, never a result, since each lookup compares the keys
// it takes. The distances were tuned with bench/run, on its shapes and
// sizes; they are no limit of any kind.
template <class Start, class Use, class Near>
void ThroughPrefetchRing(std::size_t n, const KeyIndex& index, Start start, Use use, Near near) {
    // Lines in flight, and when each fetch is asked for: the home slot at
    // once, the candidate's place in KeyList a third of the way, its key
    // two thirds of the way to its use.
    constexpr std::size_t kAhead = 12;
    constexpr std::size_t kSlotHere = 4;
    constexpr std::size_t kEntryHere = 8;
    PendingKey ring[kAhead];
    // Oldest first: the ring slot a new line takes is the one just used.
    for (std::size_t j = 0; j < n + kAhead; ++j) {
        if (j >= kAhead) use(ring[(j - kAhead) % kAhead]);
        if (j >= kEntryHere && j - kEntryHere < n) {
            PendingKey& p = ring[(j - kEntryHere) % kAhead];
            if (p.candidate >= 0) {
                Prefetch(index.View(static_cast<std::size_t>(p.candidate)).data());
                near(static_cast<std::size_t>(p.candidate));
            }
        }
        if (j >= kSlotHere && j - kSlotHere < n) {
            PendingKey& p = ring[(j - kSlotHere) % kAhead];
            if (p.entry < 0 && !p.lookedUp) {
                p.candidate = index.Sorted().Candidate(p.hash);
                index.Keys().Prefetch(static_cast<int>(p.candidate));
            }
        }
        if (j < n && start(ring[j % kAhead], j)) Prefetch(index.Sorted().HomeSlot(ring[j % kAhead].hash));
    }
}

// Runs `use` on every key of lines [first, last) of `lines` (a TStringList
// or a piece's lines; keyOf cuts it
// from a line) in order, each with its sort key made and its index slot,
// candidate entry and candidate key fetched ahead of use, or its entry
// taken from the update's order (InOrderGuess, with `updateOrder`). A part
// of a file taken on a thread of its own finds the update's order again as
// a file out of step does. near(entry) fetches what use will read of a
// candidate entry.
//
// Entry numbers are 32 bits: a slot holds entry + 1 in at most 32 bits, 0
// marking it empty, so the index takes at most 2^32 - 1 entries (a
// TStringList, counted in int, stops at 2^31 - 1 before that).
template <class Lines, class KeyOf, class Use, class Near = void (*)(std::size_t)>
void ForEachKeyAhead(const Lines& lines, std::size_t first, std::size_t last, const KeyIndex& index,
                     bool updateOrder, KeyOf keyOf, Use use, Near near = [](std::size_t) {}) {
    InOrderGuess guess(index, updateOrder);
    ThroughPrefetchRing(last - first, index, [&](PendingKey& p, std::size_t j) {
        p.key = keyOf(lines.View(static_cast<int>(first + j)));
        p.number = first + j;
        return guess.Start(p);
    }, use, near);
}
