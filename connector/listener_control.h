#pragma once
// What the session requests do to the capture in progress on another
// connection: end it with the event "stopped", without a signature.
class Listener;

void stopListener(Listener& listener);
