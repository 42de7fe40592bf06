// The page's one script module.
import { startBackground } from './anim.js';
import { startBehaviour } from './page.js';

startBackground();
startBehaviour();
