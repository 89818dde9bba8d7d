// State the module keeps between host calls: at most one toolbox and at
// most one data set, the operation table and the console print hook.
#pragma once

#include <map>
#include <string>

#include "mex.h"

#include "toolbox/Settings.h"

class Toolbox;
class DataSet;

// Every handler gets the caller's outputs and the inputs after the operation name.
typedef void (*Handler)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace gateway {

extern Toolbox* toolbox;                             // current toolbox, owned
extern DataSet* data;                                // current data set, owned
extern LabelSlots dataLabels;                        // the label slots `data` came with
extern std::map<std::string, Handler>* func_lookup;  // operation table
extern int (*my_printf)(const char* format, ...);    // console print hook
extern const char* const version;

extern const char* const kNoToolbox;
extern const char* const kNoDataset;

// Prints to the host console through fprintf; returns 1.
int matlabPrintf(const char* format, ...);

void requireToolbox();
void requireData();

// Issues an identified host warning once the call has left its error
// boundary (a warning the user turned into an error must not unwind
// through the handlers). The identifier must be a string literal; a
// warning text has no final line end (Octave would keep it in the message).
void warnAfterCall(const char* id, const char* text);
void warnAfterCall(const char* id, const std::string& text);

// Handlers.
void loadData(int, mxArray*[], int, const mxArray*[]);
void unloadData(int, mxArray*[], int, const mxArray*[]);
void setData(int, mxArray*[], int, const mxArray*[]);
void getAllFeatures(int, mxArray*[], int, const mxArray*[]);
void createToolbox(int, mxArray*[], int, const mxArray*[]);
void clearToolbox(int, mxArray*[], int, const mxArray*[]);
void train(int, mxArray*[], int, const mxArray*[]);
void test(int, mxArray*[], int, const mxArray*[]);
void get(int, mxArray*[], int, const mxArray*[]);
void set(int, mxArray*[], int, const mxArray*[]);
void getResults(int, mxArray*[], int, const mxArray*[]);
void loadModel(int, mxArray*[], int, const mxArray*[]);
void saveModel(int, mxArray*[], int, const mxArray*[]);
void setModel(int, mxArray*[], int, const mxArray*[]);
void getModel(int, mxArray*[], int, const mxArray*[]);
void pushSession(int, mxArray*[], int, const mxArray*[]);
void popSession(int, mxArray*[], int, const mxArray*[]);
// Frees the sessions set aside (exit handler).
void clearSessions();

}  // namespace gateway
