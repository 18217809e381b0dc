// Page-wide state of the settings window. None of it is saved: the program owns every setting
// and the page redraws from the last view it read.
const S = window.OVStrings;
const M = window.OVModel;

let view = null; // last View drawn; nothing is drawn while it is null
let updates = null; // last UpdateStatus, null when it could not be read
let section = "phones";
let menuFor = null; // phone id whose row menu is open
let sheet = null; // dialog the page owns: {kind: "details" | "bt-details" | "remove" | "add-bt" | "report", ...}
let error = ""; // error text of the last failed command
let errorFrom = null; // noteFocus of the control whose action failed: the error stands beside it
let errorAdvice = false; // the failed command's answer is what to do instead (no settings opened), not a fault
let pressed = null; // the control last clicked or pressed
let returnToAdd = false;
let monitoringInput = false;
let left = 0; // pairing seconds left, counted down between reads
let inputs = []; // input-test rows [kind, value], newest first
let textAt = 0;
let drawnView = "";
let drawnAt = 0;
let updateNote = "";
let updateBusy = false;
let check = null;
let checking = false;
let checkFailure = null; // text of the last failed connection check ("" for no answer); no new check starts by itself while set

// Section pages by id. Each section's own file puts its builder here; a builder returns the
// elements of the page below the frame's alert lines.
const PAGES = {};

// Dialog builders of the layer, in the order the layer picks them. Each returns a dialog
// element or null (a builder that finds its phone gone clears `sheet` and returns null).
const DIALOGS = {
  sas: null, // (view.sas) confirmation-code prompt
  add: null, // (state of OVModel.addDialog) the Add a Phone dialog
  report: null, // (sheet) the problem report
  sheet: null, // (sheet) a phone dialog
};

// The input-test list builder: (rows) -> element with id "input-list".
let inputListBuilder = null;

// The preset editor's hooks into the frame. The editor replaces these with its own.
const presetEditor = {
  subscriptionCheck() {},
  resetNavigation() {},
  // Draws the presets section into the content element; returns true when it did.
  draw() {
    return false;
  },
  dropDrawing() {},
  quietHook() {},
  // Handles Escape for its dialog, menus and key picker; returns true when it did.
  escape() {
    return false;
  },
  sheet() {
    return null;
  },
};
