/* A logging delegate module for the tests: it appends every call it
 * receives to the file named by UTILITY_TEST_DELEGATE_OUT. Built three
 * times: exporting both entry points, only LogPrintf, or neither. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

static void record(const char* text)
{
    const char* path = getenv("UTILITY_TEST_DELEGATE_OUT");
    FILE* out = path != NULL ? fopen(path, "a") : NULL;
    if (out != NULL) {
        fputs(text, out);
        fclose(out);
    }
}

#if defined(DELEGATE_EXPORTS_BOTH)
int vLogPrintf(int level, int mode, const char* format, va_list args, int stamp)
{
    char message[1024];
    char line[1200];
    vsnprintf(message, sizeof message, format, args);
    snprintf(line, sizeof line, "vLogPrintf level=%d mode=%d stamp=%d: %s", level, mode, stamp, message);
    record(line);
    return 7;
}
#endif

#if defined(DELEGATE_EXPORTS_BOTH) || defined(DELEGATE_EXPORTS_LINE)
int LogPrintf(int level, int mode, const char* text)
{
    char line[20000];
    snprintf(line, sizeof line, "LogPrintf level=%d mode=%d: %s", level, mode, text);
    record(line);
    return 9;
}
#endif

/* Something every variant exports: the variant's name. */
const char* logDelegateVariant(void)
{
#if defined(DELEGATE_EXPORTS_BOTH)
    return "both";
#elif defined(DELEGATE_EXPORTS_LINE)
    return "line";
#else
    record("none loaded\n");
    return "none";
#endif
}
