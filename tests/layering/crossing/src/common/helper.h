// A shared helper that reaches up into a rule.
#include "platform/preferences.h"
#include "notifications/feed_answer.h"
