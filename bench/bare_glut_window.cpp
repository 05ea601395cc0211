// The memory benchmark's baseline: the least a FreeGLUT program does to show
// the program's window. The same display mode and size, opened the same way
// under the same driver, cleared and swapped on each exposure; nothing else.
#include <GL/freeglut.h>

namespace {
void clear_and_swap() {
    glClear(GL_COLOR_BUFFER_BIT);
    glutSwapBuffers();
}
}  // namespace

int main(int argc, char** argv) {
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(640, 400);
    glutCreateWindow("bare FreeGLUT window");
    glutDisplayFunc(clear_and_swap);
    glutMainLoop();
    return 0;
}
