import "@fontsource/inter/400.css";
import "@fontsource/inter/500.css";
import "@fontsource/inter/600.css";
import "@fontsource/inter/700.css";
import "@fontsource/inter/800.css";
import "@fontsource/instrument-serif/400.css";
import "@fontsource/instrument-serif/400-italic.css";
import "./kit/tokens.css";
import "./shell/appearance/appearance.css";
import { bootstrap } from "./shell/app/bootstrap";

const container = document.getElementById("root");
if (container) bootstrap(container);
