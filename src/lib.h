// The typed entries of the registered routines.
#pragma once

#include <cstdint>
#include <string_view>

#include "host_error.h"

namespace marlune {

HostResult<RObject> pips_from_values(RealVector values, std::int32_t sample_size);

HostResult<RObject> unequal(RealVector prob, double eps, std::string_view method,
                            std::int32_t max_iter);
HostResult<RObject> unequal_conditional_poisson(RealVector prob, std::int32_t sample_size,
                                                double eps, std::int32_t max_iter);

HostResult<RObject> spatially_balanced(RealVector prob, DataArg data, double eps,
                                       std::int32_t bucket_size, std::string_view method);
HostResult<RObject> spatially_balanced_hierarchical(RealVector prob, DataArg data,
                                                    IntegerVector sizes, double eps,
                                                    std::int32_t bucket_size,
                                                    std::string_view method);

HostResult<RObject> balanced(RealVector prob, DataArg bal_data, double eps,
                             std::string_view method);
HostResult<RObject> balanced_stratified(RealVector prob, DataArg bal_data, IntegerVector strata,
                                        double eps, std::string_view method);
HostResult<RObject> doubly_balanced(RealVector prob, DataArg data, DataArg bal_data, double eps,
                                    std::int32_t bucket_size, std::string_view method);
HostResult<RObject> doubly_balanced_stratified(RealVector prob, DataArg data, DataArg bal_data,
                                               IntegerVector strata, double eps,
                                               std::int32_t bucket_size,
                                               std::string_view method);

HostResult<RObject> local_mean_variance(RealVector values, RealVector prob, DataArg data,
                                        std::int32_t neighbours);
HostResult<RObject> spatial_balance_measure(IntegerVector sample, RealVector prob, DataArg data,
                                            std::string_view method);
HostResult<RObject> balance_deviation(IntegerVector sample, RealVector prob, DataArg data);

}  // namespace marlune
