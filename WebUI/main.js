// Stand-in entry module: connects the bridge and shows what the processor reports.
import { connect } from "./bridge.js";
import "./knob.js";
import "./meters.js";
import "./geometry.js";
import "./dev.js";

const status = document.getElementById("status");
connect({
  "vantor.info": (info) => { status.textContent = `${info.name} ${info.version}`; },
});
