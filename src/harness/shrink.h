#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/check.h"

// Shrinking a failing generated case: from the case that was drawn to a smallest one that still
// fails, so that a failure shows what matters. Greedy: the first smaller candidate that still
// fails is taken, and its own candidates are tried next, until none fails or the tries run out.
namespace harness {

// Given to a candidate lister, once per smaller form of the case that it lists: true when the
// listing must stop (the candidate still fails and is taken, or no try is left).
template <class Case>
using Offer = std::function<bool(Case&& candidate)>;

// Lists the smaller forms of `from` by calling `offer` with each, the most promising first (the
// smallest, and the simplest), and returns true as soon as an offer does. Each candidate must be
// smaller than `from` by some measure that cannot shrink for ever, so that shrinking ends.
template <class Case>
using CandidateLister = std::function<bool(const Case& from, const Offer<Case>& offer)>;

// Most tries of a shrink unless told otherwise: a try runs the case once more.
inline constexpr std::size_t DEFAULT_SHRINK_TRIES = 200;

struct ShrinkCounts {
  std::size_t steps = 0;  // smaller candidates taken
  std::size_t tries = 0;  // candidates tried
  // The tries ran out (or the check was cancelled) before no candidate of the smallest failed.
  bool stopped = false;
};

template <class Case>
struct Shrunk {
  Case smallest;
  ShrinkCounts counts;
};

// A smallest form of `failing` that `still_fails` (a predicate of a const Case&) holds for, by
// the candidates of `smaller` (a lister as CandidateLister describes), within `tries` calls of the
// predicate; stops early when the running check is cancelled.
template <class Case, class Lister, class StillFails>
Shrunk<Case> shrink(Case failing, Lister&& smaller, StillFails&& still_fails,
                    std::size_t tries = DEFAULT_SHRINK_TRIES) {
  Shrunk<Case> shrunk{std::move(failing), {}};
  for (;;) {
    std::optional<Case> taken;
    const Offer<Case> offer = [&](Case&& candidate) {
      if (shrunk.counts.tries >= tries || cancelled()) {
        shrunk.counts.stopped = true;
        return true;
      }
      ++shrunk.counts.tries;
      if (!still_fails(std::as_const(candidate))) return false;
      taken.emplace(std::move(candidate));
      return true;
    };
    smaller(std::as_const(shrunk.smallest), offer);
    if (!taken) return shrunk;
    shrunk.smallest = std::move(*taken);
    ++shrunk.counts.steps;
  }
}

// --- Candidate listers
// ----------------------------------------------------------------------------

// A sequence (a std::vector or a std::string) without one chunk of it: first without all of it,
// then without each half, each quarter, ..., each single element.
template <class Sequence>
bool without_chunks(const Sequence& items, const Offer<Sequence>& offer) {
  for (std::size_t chunk = items.size(); chunk > 0; chunk /= 2) {
    for (std::size_t at = 0; at < items.size(); at += chunk) {
      Sequence fewer = items;
      const auto first = fewer.begin() + static_cast<std::ptrdiff_t>(at);
      fewer.erase(first, first + static_cast<std::ptrdiff_t>(std::min(chunk, items.size() - at)));
      if (offer(std::move(fewer))) return true;
    }
  }
  return false;
}

// The sequence without a chunk, then with each element replaced by each of its own candidates
// (when `smaller_element` is given).
template <class T>
bool smaller_sequence(const std::vector<T>& items, const Offer<std::vector<T>>& offer,
                      const CandidateLister<T>& smaller_element = {}) {
  if (without_chunks(items, offer)) return true;
  if (!smaller_element) return false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Offer<T> replace = [&items, &offer, i](T&& element) {
      std::vector<T> changed = items;
      changed[i] = std::move(element);
      return offer(std::move(changed));
    };
    if (smaller_element(items[i], replace)) return true;
  }
  return false;
}

// The bytes with each byte replaced by a simpler one: a byte of `simpler` that comes before it
// there (a byte not in `simpler` comes after all of its bytes).
bool simpler_bytes(const std::string& bytes, const Offer<std::string>& offer,
                   std::string_view simpler = "a");

// The bytes without a chunk, then with a byte replaced by a simpler one.
bool smaller_bytes(const std::string& bytes, const Offer<std::string>& offer,
                   std::string_view simpler = "a");

// --- Failures of generated cases
// ------------------------------------------------------------------

// The lines that end a generated case's failure: how far it was shrunk, and how to run that case
// alone again ("--seed N --exact NAME", after `flags`, those that bring the check into a run).
std::string generated_case_note(std::string_view check_name, std::uint64_t seed,
                                std::string_view flags, const ShrinkCounts& counts);

// Runs `body` (void of a const Case&, failing by throwing CheckFailure) on the drawn case. When it
// fails, shrinks the case by `smaller` to a smallest one on which `body` fails at the same place,
// and fails the running check with that case's failure, where it was raised, followed by
// generated_case_note for the running check and the run's seed. Another exception fails the check
// with its text and the note, unshrunk.
template <class Case, class Body, class Lister>
void check_shrinking(const Case& drawn, Body&& body, Lister&& smaller, std::string_view flags,
                     std::size_t tries = DEFAULT_SHRINK_TRIES) {
  std::optional<CheckFailure> failure;
  try {
    body(drawn);
    return;
  } catch (const CheckFailure& first) {
    failure.emplace(first);
  } catch (const std::exception& error) {
    fail(std::string(error.what()) + '\n' +
         generated_case_note(current_check_name(), run_seed(), flags, {}));
  }
  const std::source_location place = failure->where();
  const auto fails_alike = [&](const Case& candidate) {
    try {
      body(candidate);
    } catch (const CheckFailure& again) {
      const bool alike = again.where().line() == place.line() &&
                         std::string_view(again.where().file_name()) == place.file_name();
      if (alike) failure.emplace(again);
      return alike;
    } catch (const std::exception&) {
    }
    return false;
  };
  const Shrunk<Case> shrunk = shrink(drawn, smaller, fails_alike, tries);
  throw CheckFailure(
      failure->message() + '\n' +
          generated_case_note(current_check_name(), run_seed(), flags, shrunk.counts),
      failure->where());
}

}  // namespace harness
