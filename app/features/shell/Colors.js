.pragma library
// The colours of the one (dark) theme.

var accent = "#38BDF8"
var background = "#0B1220"
var surface = "#111A2E"
var surfaceRaised = "#18233A"
var border = "#24324D"
var text = "#E5ECF6"
var dim = "#94A3B8"
var green = "#22C55E"
var amber = "#F59E0B"
var red = "#EF4444"

// The colour of a tone the controllers name: "ok", "warning", "error", anything else.
function tone(name) {
    if (name === "ok") return green
    if (name === "warning") return amber
    if (name === "error") return red
    return surfaceRaised
}
