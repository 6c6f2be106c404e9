/* The registered routines, written once. Every place that spells a routine
 * out is made from this list:
 *   init.c       the registered routines call_<fn> and their registration
 *                records {name, pointer, number of arguments};
 *   guarded.cpp  the guarded wrappers guarded_<fn>, which convert the
 *                arguments in order and call the typed entry;
 *   lib.h        the declarations of the typed entries marlune::<fn>.
 * Adding a routine is adding its row here and writing its typed entry. A
 * definition whose types differ from its row declares another function and
 * leaves the row's entry undefined: the package then fails to load, with the
 * entry's name in R's message.
 *
 * A row is X(<fn>, (<name>, <kind>), ...): the routine's name, then its
 * arguments in the order R passes them. The R argument is r_<name>, which is
 * also the name that conversion messages carry. The kinds, their conversion
 * and the type the typed entry receives:
 *   RV    real vector                          RealVector
 *   IV    integer vector                       IntegerVector
 *   RS    real scalar                          double
 *   IS    integer scalar                       std::int32_t
 *   TS    text scalar                          std::string_view
 *   DATA  data matrix, read as a real vector   DataArg
 *   FN    an R function or NULL                SEXP
 * The rows are in registration order (alphabetical); a routine takes one to
 * eight arguments.
 *
 * Preprocessor only, without R's headers, so that the C unit and the C++
 * units read the same text. */
#ifndef MARLUNE_ROUTINES_H
#define MARLUNE_ROUTINES_H

#define MARLUNE_ROUTINES(X)                                                                 \
  X(balance_deviation, (sample, IV), (prob, RV), (data, DATA))                              \
  X(balanced, (prob, RV), (bal_data, DATA), (eps, RS), (method, TS))                        \
  X(balanced_stratified, (prob, RV), (bal_data, DATA), (strata, IV), (eps, RS),             \
    (method, TS))                                                                           \
  X(balanced_stratified_joint, (prob, RV), (data, DATA), (bal_data, DATA), (strata, IV),    \
    (eps, RS), (bucket_size, IS), (method, TS))                                             \
  X(doubly_balanced, (prob, RV), (data, DATA), (bal_data, DATA), (eps, RS),                 \
    (bucket_size, IS), (method, TS))                                                        \
  X(doubly_balanced_stratified, (prob, RV), (data, DATA), (bal_data, DATA), (strata, IV),   \
    (eps, RS), (bucket_size, IS), (method, TS))                                             \
  X(joint_inclusion, (prob, RV), (units, IV), (sample_size, IS), (method, TS))              \
  X(kd_cells, (prob, RV), (data, DATA), (cells, IS))                                        \
  X(local_mean_forms, (prob, RV), (data, DATA), (neighbours, IS))                          \
  X(local_mean_variance, (values, RV), (prob, RV), (data, DATA), (neighbours, IS))          \
  X(nearest_unsampled, (sample, IV), (data, DATA), (k, IS))                                 \
  X(pairwise_variance, (values, RV), (prob, RV), (joint, DATA), (method, TS))                \
  X(pips_from_values, (values, RV), (sample_size, IS))                                      \
  X(polygon_grid, (coords, DATA), (ring_ends, IV), (ring_features, IV), (lattice, RV),      \
    (max_points, RS))                                                                       \
  X(progress, (callback, FN))                                                               \
  X(spatial_balance_measure, (sample, IV), (prob, RV), (data, DATA), (method, TS))          \
  X(spatially_balanced, (prob, RV), (data, DATA), (eps, RS), (bucket_size, IS),             \
    (method, TS))                                                                           \
  X(spatially_balanced_hierarchical, (prob, RV), (data, DATA), (sizes, IV), (eps, RS),      \
    (bucket_size, IS), (method, TS))                                                        \
  X(spatially_balanced_prn, (prob, RV), (data, DATA), (prn, RV), (eps, RS),                 \
    (bucket_size, IS), (method, TS))                                                        \
  X(unequal, (prob, RV), (eps, RS), (method, TS), (max_iter, IS))                           \
  X(unequal_conditional_poisson, (prob, RV), (sample_size, IS), (eps, RS), (max_iter, IS))  \
  X(unequal_prn, (prob, RV), (prn, RV), (eps, RS), (method, TS))

/* The number of arguments of a row: MARLUNE_COUNT((a, RV), (b, IS)) is 2. */
#define MARLUNE_COUNT(...) MARLUNE_COUNT_(__VA_ARGS__, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define MARLUNE_COUNT_(a1, a2, a3, a4, a5, a6, a7, a8, n, ...) n

/* MARLUNE_EACH(m, sep, args...) applies m to each (name, kind) pair of a row,
 * in order, with sep() between two of them: MARLUNE_EACH(m, MARLUNE_COMMA,
 * (a, RV), (b, IS)) is m(a, RV) , m(b, IS). */
#define MARLUNE_EACH(m, sep, ...) \
  MARLUNE_CAT(MARLUNE_EACH_, MARLUNE_COUNT(__VA_ARGS__))(m, sep, __VA_ARGS__)
#define MARLUNE_EACH_1(m, sep, a) m a
#define MARLUNE_EACH_2(m, sep, a, ...) m a sep() MARLUNE_EACH_1(m, sep, __VA_ARGS__)
#define MARLUNE_EACH_3(m, sep, a, ...) m a sep() MARLUNE_EACH_2(m, sep, __VA_ARGS__)
#define MARLUNE_EACH_4(m, sep, a, ...) m a sep() MARLUNE_EACH_3(m, sep, __VA_ARGS__)
#define MARLUNE_EACH_5(m, sep, a, ...) m a sep() MARLUNE_EACH_4(m, sep, __VA_ARGS__)
#define MARLUNE_EACH_6(m, sep, a, ...) m a sep() MARLUNE_EACH_5(m, sep, __VA_ARGS__)
#define MARLUNE_EACH_7(m, sep, a, ...) m a sep() MARLUNE_EACH_6(m, sep, __VA_ARGS__)
#define MARLUNE_EACH_8(m, sep, a, ...) m a sep() MARLUNE_EACH_7(m, sep, __VA_ARGS__)

#define MARLUNE_CAT(a, b) MARLUNE_CAT_(a, b)
#define MARLUNE_CAT_(a, b) a##b
#define MARLUNE_COMMA() ,
#define MARLUNE_NOTHING()

/* An argument as the registered routine and the guarded layer receive it. */
#define MARLUNE_R_PARAM(name, kind) SEXP r_##name
#define MARLUNE_R_ARG(name, kind) r_##name
/* The parameter list and the argument list of a row, as R objects. */
#define MARLUNE_R_PARAMS(...) MARLUNE_EACH(MARLUNE_R_PARAM, MARLUNE_COMMA, __VA_ARGS__)
#define MARLUNE_R_ARGS(...) MARLUNE_EACH(MARLUNE_R_ARG, MARLUNE_COMMA, __VA_ARGS__)

#endif
