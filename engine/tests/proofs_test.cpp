/*
 * Exercises the kind text rule, the issuing of proofs and the order in which a check refuses.
 * Helpers build authorities, names and borrowed views; the tests then read the reference counts
 * directly to show which references were taken and given back. The check's decision order is
 * driven by a table in which a row can break several rules at once, so the expected code shows
 * which rule is tested first. The fixtures also require that no engine block is left when a test
 * ends, so handles must be gone by then.
 */
#include "engine/proofs.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/expected.hpp"
#include "engine/fault.hpp"
#include "engine/limits.hpp"
#include "engine/runtime.hpp"
#include "engine/tests/counting_allocator.hpp"

namespace tarv::engine {
namespace {

using ProofsTest = testing::CountedRecords;

// Each call makes a separate authority, even for a text used before. The length is found by
// searching for the terminator, so texts with an embedded zero byte must go to define_kind
// directly.
AuthorityRef authority(const char* text) {
  Expected<AuthorityRef, FaultCode> defined =
      define_kind(text, std::char_traits<char>::length(text));
  EXPECT_TRUE(defined);
  return std::move(defined).value();
}

// The refusal of a check, or nothing when it passed.
std::optional<FaultCode> refusal(const Expected<void, FaultCode>& checked) {
  if (checked) return std::nullopt;
  return checked.error();
}

// The pointers refer to elements of `names`, so the view is valid only until that vector
// reallocates, is cleared or is destroyed. Build it after the last name has been added.
std::vector<const Name*> view_of(const std::vector<Name>& names) {
  std::vector<const Name*> view;
  view.reserve(names.size());
  for (const Name& name : names) view.push_back(&name);
  return view;
}

std::vector<Name> fresh_names(std::size_t count, const ScopeRef& scope) {
  std::vector<Name> names;
  names.reserve(count);
  // Each token takes its own reference on the scope, so a scope with one handle and n fresh names
  // has a count of n + 1.
  for (std::size_t i = 0; i < count; ++i) names.emplace_back(testing::new_token(scope.clone()));
  return names;
}

TEST_F(ProofsTest, KindTextRule) {
  // The 128-byte text sits exactly on the limit, and "_" is the shortest form the rule allows.
  const std::string accepted[] = {"_", "a", "A1_b", std::string(128, 'x'), "Sorted"};
  for (const std::string& text : accepted) {
    Expected<AuthorityRef, FaultCode> defined = define_kind(text.data(), text.size());
    ASSERT_TRUE(defined) << text;
    EXPECT_EQ(defined.value()->text(), text);
  }
  // These cover both ends of the length rule, a leading digit, and later bytes outside letters,
  // digits and underscore. The last text gets an explicit length of 3; without it the string would
  // stop at the zero byte and become the valid "a".
  const std::string refused[] = {"",    std::string(129, 'x'), "1abc", "a-b", "a b", "\xc3\xa9",
                                 "a\n", std::string("a\0b", 3)};
  for (const std::string& text : refused) {
    Expected<AuthorityRef, FaultCode> defined = define_kind(text.data(), text.size());
    ASSERT_FALSE(defined) << text;
    EXPECT_EQ(defined.error(), FaultCode::InvalidKind);
  }
  EXPECT_EQ(testing::live_blocks(), 0);
}

TEST_F(ProofsTest, TooLongTextIsRefusedByLengthAlone) {
  // Only the length is read: a pointer to too few bytes must not be dereferenced.
  Expected<AuthorityRef, FaultCode> defined = define_kind("A", MAX_KIND_LEN + 1);
  ASSERT_FALSE(defined);
  EXPECT_EQ(defined.error(), FaultCode::InvalidKind);
}

TEST_F(ProofsTest, IssuingCopiesSubjectsAndSharesTheAuthority) {
  AuthorityRef sorted = authority("Sorted");
  ScopeRef scope = testing::new_scope();
  std::vector<Name> names = fresh_names(2, scope);
  auto view = view_of(names);
  {
    Expected<IssuedProof, FaultCode> issued = issue_proof(sorted, view);
    ASSERT_TRUE(issued);
    EXPECT_EQ(issued->authority.get(), sorted.get());
    // One reference belongs to the test's handle and one to the proof. The scope's count below is
    // 3 both during and after the proof's life: the test's handle plus the two tokens, since
    // cloning a name touches only its token.
    EXPECT_EQ(sorted->count.load(), 2u);
    EXPECT_EQ(names[0].token->count.load(), 2u);
    // A copied name shares its token, and the token holds the scope: one reference per name.
    EXPECT_EQ(scope->count.load(), 3u);
  }
  EXPECT_EQ(sorted->count.load(), 1u);
  EXPECT_EQ(names[0].token->count.load(), 1u);
  EXPECT_EQ(scope->count.load(), 3u);
}

TEST_F(ProofsTest, SubjectsOfSeveralScopesAreCountedAndGivenBackExactly) {
  AuthorityRef kind = authority("Sorted");
  ScopeRef first = testing::new_scope();
  ScopeRef second = testing::new_scope();
  // The unclosable scope is shared by the whole process, so the test compares its count with an
  // earlier reading instead of assuming a value.
  const auto everlasting_before = g_unclosable_scope.count.load();
  std::vector<Name> names;
  // Runs of one, two and three, a scope coming back after another, and the unclosable scope.
  for (const ScopeRef* scope : {&first, &first, &second, &first, &second, &second, &second}) {
    names.emplace_back(testing::new_token(scope->clone()));
  }
  names.emplace_back(testing::new_token(unclosable_scope()));
  std::vector<const Name*> view = view_of(names);
  {
    Expected<IssuedProof, FaultCode> issued = issue_proof(kind, view);
    ASSERT_TRUE(issued);
    ASSERT_EQ(issued->subjects.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_TRUE(same_name(issued->subjects[i], names[i]));
      EXPECT_EQ(issued->subjects[i].scope().get(), names[i].scope().get());
      EXPECT_EQ(names[i].token->count.load(), 2u);
    }
    // The list above uses `first` three times and `second` four times. Each of those tokens holds
    // one scope reference, and the test's own handle adds the other.
    EXPECT_EQ(first->count.load(), 1u + 3u);
    EXPECT_EQ(second->count.load(), 1u + 4u);
    EXPECT_EQ(g_unclosable_scope.count.load(), everlasting_before);
    // Resetting the array early drops the proof's token references while the proof itself still
    // exists. The scope counts do not move, because the original names keep the tokens alive.
    issued->subjects.reset();
    EXPECT_EQ(issued->subjects.size(), 0u);
    EXPECT_EQ(first->count.load(), 1u + 3u);
    EXPECT_EQ(second->count.load(), 1u + 4u);
    for (const Name& name : names) EXPECT_EQ(name.token->count.load(), 1u);
  }
  // Clearing the names releases the last token references, and with them the tokens' holds on the
  // scopes. Resetting the two handles then frees the scope records. The view is cleared as well
  // because its pointers no longer refer to anything.
  names.clear();
  view.clear();
  first.reset();
  second.reset();
  EXPECT_EQ(testing::live_blocks(), 1);  // the authority's text block
}

TEST_F(ProofsTest, IssuingRefusesTooManySubjectsBeforeLooking) {
  AuthorityRef sorted = authority("Sorted");
  ScopeRef scope = testing::new_scope();
  std::vector<Name> names = fresh_names(MAX_SUBJECTS + 1, scope);
  close(*scope.get());  // closed too: the count decides first
  Expected<IssuedProof, FaultCode> issued = issue_proof(sorted, view_of(names));
  ASSERT_FALSE(issued);
  EXPECT_EQ(issued.error(), FaultCode::TooManySubjects);
  EXPECT_EQ(sorted->count.load(), 1u);
}

TEST_F(ProofsTest, IssuingRefusesClosedScopesAndTakesNothing) {
  AuthorityRef sorted = authority("Sorted");
  ScopeRef scope = testing::new_scope();
  std::vector<Name> names = fresh_names(3, scope);
  close(*scope.get());
  Expected<IssuedProof, FaultCode> issued = issue_proof(sorted, view_of(names));
  ASSERT_FALSE(issued);
  EXPECT_EQ(issued.error(), FaultCode::OutOfScope);
  EXPECT_EQ(sorted->count.load(), 1u);
  // The test's handle plus three tokens make 4, the same as before the refused call.
  EXPECT_EQ(scope->count.load(), 4u);
}

TEST_F(ProofsTest, IssuingFailsCleanlyWhenTheArrayCannotBeMade) {
  AuthorityRef sorted = authority("Sorted");
  ScopeRef scope = testing::new_scope();
  std::vector<Name> names = fresh_names(2, scope);
  // Set only after the authority, scope and names exist, so that the subject array is the first
  // engine allocation to fail. The view is a standard vector and does not draw on the engine's
  // allocator.
  testing::fail_after(0);
  Expected<IssuedProof, FaultCode> issued = issue_proof(sorted, view_of(names));
  testing::fail_after(-1);
  ASSERT_FALSE(issued);
  EXPECT_EQ(issued.error(), FaultCode::NoMemory);
  EXPECT_EQ(sorted->count.load(), 1u);
  EXPECT_EQ(names[1].token->count.load(), 1u);
}

// Builds the situation of one row of the check's decision order; every later row holds as well.
struct CheckCase {
  const char* label;
  // Makes the check come from a second authority with the same text as the issuer's, so that only
  // the record's address tells them apart.
  bool other_authority;
  std::size_t about_count;
  bool about_closed;
  std::size_t proof_count;
  bool proof_closed;
  // The about list is the proof's own names, in order: everything but what the row changes
  // matches exactly.
  bool same_tokens;
  // The code the check must return, or nothing when it must pass.
  std::optional<FaultCode> expected;
};

// Shown in place of the case's bytes when a case fails.
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.label; }

// "wrong authority over everything" -> "WrongAuthorityOverEverything".
std::string case_name(const ::testing::TestParamInfo<CheckCase>& info) {
  std::string name;
  bool start_word = true;
  for (const char* p = info.param.label; *p != '\0'; ++p) {
    const char c = *p;
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) {
      start_word = true;
      continue;
    }
    // Only the first letter after a separator is raised, and separators are dropped, since a test
    // name may not contain spaces: in "counts differ", 'c' becomes 'C' and 'd' becomes 'D', giving
    // "CountsDiffer". Digits and capitals pass unchanged.
    name += start_word && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    start_word = false;
  }
  return name;
}

class CheckOrder : public testing::CountedRecords,
                   public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckOrder, FirstRefusalWins) {
  const CheckCase& c = GetParam();
  AuthorityRef issuer = authority("Sorted");
  AuthorityRef other = authority("Sorted");
  ScopeRef about_scope = testing::new_scope();
  ScopeRef proof_scope = testing::new_scope();
  // Both lists start with fresh tokens in separate scopes, so by default no about name equals a
  // proof name and each side can be closed on its own.
  std::vector<Name> proof_names = fresh_names(c.proof_count, proof_scope);
  std::vector<Name> about_names = fresh_names(c.about_count, about_scope);
  if (c.same_tokens) {
    // The proof's own names live in the proof's scope, so only that scope can close them.
    ASSERT_EQ(c.about_count, c.proof_count);
    ASSERT_FALSE(c.about_closed);
    // The about list becomes clones of the proof's names. A clone shares its token, so same_name
    // holds at every position, and closing the proof's scope now closes both lists.
    about_names.clear();
    for (const Name& name : proof_names) about_names.push_back(name.clone());
  }
  if (c.about_closed) close(*about_scope.get());
  if (c.proof_closed) close(*proof_scope.get());
  const KindAuthority* checking = c.other_authority ? other.get() : issuer.get();
  auto about = view_of(about_names);
  // The proof's side is passed as a plain list of names, without issue_proof, which would itself
  // refuse 65 subjects or a closed scope and so keep those rows from reaching the check.
  EXPECT_EQ(refusal(check_proof(checking, issuer.get(), proof_names, about)), c.expected);
}

// The rows follow the order of the check's tests. Where one reads "X over Y", both faults are
// present and X must win: with 2 closed about names and 65 proof names, OutOfScope comes before
// TooManySubjects. The 65-name rows go one past the limit, while the 64-name row shows that the
// limit itself is accepted. Empty lists match as well.
INSTANTIATE_TEST_SUITE_P(
    DecisionOrder, CheckOrder,
    ::testing::Values(
        CheckCase{"wrong authority over everything", true, 65, true, 65, true, false,
                  FaultCode::WrongAuthority},
        CheckCase{"wrong authority over an exact match", true, 2, false, 2, false, true,
                  FaultCode::WrongAuthority},
        CheckCase{"about count over its scopes", false, 65, true, 65, true, false,
                  FaultCode::TooManySubjects},
        CheckCase{"about count over an exact match", false, 65, false, 65, false, true,
                  FaultCode::TooManySubjects},
        CheckCase{"about scope over proof count", false, 2, true, 65, true, false,
                  FaultCode::OutOfScope},
        CheckCase{"proof count over its scopes", false, 2, false, 65, true, false,
                  FaultCode::TooManySubjects},
        CheckCase{"proof scope over count", false, 2, false, 3, true, false, FaultCode::OutOfScope},
        CheckCase{"closed scope over an exact match", false, 2, false, 2, true, true,
                  FaultCode::OutOfScope},
        CheckCase{"counts differ", false, 2, false, 3, false, false, FaultCode::SubjectMismatch},
        CheckCase{"tokens differ", false, 2, false, 2, false, false, FaultCode::SubjectMismatch},
        CheckCase{"exact match", false, 2, false, 2, false, true, std::nullopt},
        CheckCase{"most subjects match", false, 64, false, 64, false, true, std::nullopt},
        CheckCase{"empty lists match", false, 0, false, 0, false, true, std::nullopt}),
    case_name);

TEST_F(ProofsTest, OrderMattersAndRepeatsCount) {
  AuthorityRef sorted = authority("Sorted");
  ScopeRef scope = testing::new_scope();
  std::vector<Name> names = fresh_names(2, scope);
  std::vector<const Name*> ab{&names[0], &names[1]}, ba{&names[1], &names[0]};
  // `aa` names one token twice. Issuing does not merge repeats, so a proof about `aa` has two
  // subjects and fails against the single-entry `a` on count.
  std::vector<const Name*> aa{&names[0], &names[0]}, a{&names[0]};
  // The refusal of checking a proof issued about `issued` against `about`.
  auto check = [&](const std::vector<const Name*>& issued, const std::vector<const Name*>& about) {
    Expected<IssuedProof, FaultCode> proof = issue_proof(sorted, issued);
    if (!proof) {
      ADD_FAILURE() << "issuing was refused";
      // The type is spelled out because a lambda's return statements must all deduce the same
      // type, and the other one returns an optional.
      return std::optional<FaultCode>(proof.error());
    }
    return refusal(check_proof(sorted.get(), sorted.get(), proof->subjects.span(), about));
  };
  EXPECT_EQ(check(ab, ab), std::nullopt);
  EXPECT_EQ(check(ab, ba), FaultCode::SubjectMismatch);
  EXPECT_EQ(check(aa, aa), std::nullopt);
  EXPECT_EQ(check(aa, a), FaultCode::SubjectMismatch);
}

}  // namespace
}  // namespace tarv::engine
