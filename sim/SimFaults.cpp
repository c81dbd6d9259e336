/*
 * Decides from a 1-based call count whether a planned fault fires.
 */
#include "sim/SimFaults.h"

bool FaultFires(const FaultPlan& plan, long count) {
  if (plan.failAt <= 0) return false;
  return plan.andLater ? count >= plan.failAt : count == plan.failAt;
}
